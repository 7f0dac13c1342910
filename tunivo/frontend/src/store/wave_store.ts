// The waveform store: the last waveform message of every device; for a
// continuous capture the samples accumulate, trimmed to the last 10 s.
import type { WaveMsg } from "../binding/types";

// One sample period of the drive's stream is 62.5 µs.
const SAMPLE_TICK_US = 62.5;
const KEEP_US = 10_000_000;

// The most bytes a continuous capture keeps: whole samples of the last 10 s.
export function keepBytes(scopeByte: number, samplePeriod: number): number {
  const b = scopeByte || 1;
  const t = SAMPLE_TICK_US * (samplePeriod || 1);
  return Math.floor(KEEP_US / t) * b;
}

export class WaveStore {
  private msgs = new Map<number, WaveMsg>();

  get(no: number): WaveMsg | undefined {
    return this.msgs.get(no);
  }

  del(no: number): void {
    this.msgs.delete(no);
  }

  clear(): void {
    this.msgs = new Map();
  }

  all(): Map<number, WaveMsg> {
    return this.msgs;
  }

  // Stores one message and answers what is now stored for the device.
  apply(no: number, msg: WaveMsg): WaveMsg {
    if (msg?.mode !== "continuous") {
      this.msgs.set(no, msg);
      return msg;
    }
    const prev = this.msgs.get(no);
    const b = msg.scope_byte || 1;
    const incoming = Array.isArray(msg.data) ? msg.data : [];
    // A new capture (another data id) starts from nothing.
    const carry = prev && prev.mode === "continuous" && prev.data_id === msg.data_id;
    let data = carry && Array.isArray(prev.data) ? prev.data.concat(incoming) : incoming.slice();
    const total = (carry ? (prev.total ?? 0) : 0) + Math.floor(incoming.length / b);
    const keep = keepBytes(msg.scope_byte, msg.sample_period);
    if (data.length > keep) data = data.slice(data.length - keep);
    const stored: WaveMsg = { ...msg, data, total };
    this.msgs.set(no, stored);
    return stored;
  }
}
