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

// The last `cap` bytes of a stream in a buffer twice that size. Appending
// costs the bytes appended (the kept bytes move to the front once per `cap`
// bytes taken), and the window is always one contiguous view, so a message
// never copies the window it joins.
export class ByteWindow {
  private buf: Uint8Array;
  private end = 0;
  // Every byte appended so far, the ones dropped from the front included.
  written = 0;

  constructor(readonly cap: number) {
    this.buf = new Uint8Array(Math.max(1, cap) * 2);
  }

  get length(): number {
    return Math.min(this.end, this.cap);
  }

  push(bytes: ArrayLike<number>): void {
    const n = bytes.length;
    this.written += n;
    if (n >= this.cap) {
      this.buf.set(toBytes(bytes, n - this.cap, n), 0);
      this.end = this.cap;
      return;
    }
    if (this.end + n > this.buf.length) {
      const keep = Math.min(this.length, this.cap - n);
      this.buf.copyWithin(0, this.end - keep, this.end);
      this.end = keep;
    }
    this.buf.set(toBytes(bytes, 0, n), this.end);
    this.end += n;
  }

  // The kept bytes, oldest first. The view is the store's own buffer: it
  // holds these bytes until the next push.
  view(): Uint8Array {
    return this.buf.subarray(this.end - this.length, this.end);
  }
}

function toBytes(src: ArrayLike<number>, from: number, to: number): ArrayLike<number> {
  if (src instanceof Uint8Array) return src.subarray(from, to);
  if (Array.isArray(src)) return from === 0 && to === src.length ? src : src.slice(from, to);
  return Array.prototype.slice.call(src, from, to) as number[];
}

// A continuous capture's stored message: data is the window's view at the
// time it was stored; `window` answers the current bytes and their count to
// a reader that comes later.
export interface StoredWave extends Omit<WaveMsg, "data"> {
  data: ArrayLike<number> | null;
  window?: ByteWindow;
}

export class WaveStore {
  private msgs = new Map<number, StoredWave>();

  get(no: number): StoredWave | undefined {
    return this.msgs.get(no);
  }

  del(no: number): void {
    this.msgs.delete(no);
  }

  clear(): void {
    this.msgs = new Map();
  }

  all(): Map<number, StoredWave> {
    return this.msgs;
  }

  // Stores one message and answers what is now stored for the device.
  apply(no: number, msg: WaveMsg): StoredWave {
    if (msg?.mode !== "continuous") {
      this.msgs.set(no, msg);
      return msg;
    }
    const prev = this.msgs.get(no);
    const b = msg.scope_byte || 1;
    const incoming: ArrayLike<number> = msg.data && typeof msg.data.length === "number" ? msg.data : [];
    // A new capture (another data id) starts from nothing.
    const carry = prev?.window && prev.mode === "continuous" && prev.data_id === msg.data_id;
    const keep = keepBytes(msg.scope_byte, msg.sample_period);
    const window = carry && prev.window!.cap === keep ? prev.window! : new ByteWindow(keep);
    if (carry && window !== prev.window) {
      // Another window size within one capture: the kept bytes move over
      // and the count of bytes goes on.
      const kept = prev.window!.view();
      window.written = prev.window!.written - kept.length;
      window.push(kept);
    }
    window.push(incoming);
    const total = (carry ? (prev.total ?? 0) : 0) + Math.floor(incoming.length / b);
    const stored: StoredWave = { ...msg, data: window.view(), total, window };
    this.msgs.set(no, stored);
    return stored;
  }
}
