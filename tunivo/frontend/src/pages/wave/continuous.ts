// A continuous capture on the page: the samples of the last window per
// channel, fed from the waveform store's messages (which carry the last 10 s
// of bytes and the count of samples received), and the one-at-a-time
// processing that keeps only the newest waiting message.
import type { WaveMsg } from "../../binding/types";
import { decodeSamples, type DecodeChannel, sampleWidth } from "./decode";

// A fixed window of numbers in a buffer twice its size: appending is cheap
// and the window is always one contiguous view, so nothing is copied per draw.
export class Series {
  private buf: Float64Array;
  private end = 0;
  constructor(readonly cap: number) {
    this.buf = new Float64Array(Math.max(1, cap) * 2);
  }
  push(v: number): void {
    if (this.end === this.buf.length) {
      this.buf.copyWithin(0, this.end - this.cap, this.end);
      this.end = this.cap;
    }
    this.buf[this.end++] = v;
  }
  get length(): number {
    return Math.min(this.end, this.cap);
  }
  view(): Float64Array {
    return this.buf.subarray(this.end - this.length, this.end);
  }
}

export class Accumulator {
  private dataId = "";
  private seen = 0;
  x: Series;
  ys: Map<string, Series> = new Map();
  // Values in display units, converted once as they arrive, so a redraw
  // costs nothing per sample.
  private conv: Map<string, Series> = new Map();

  constructor(
    readonly chs: DecodeChannel[],
    readonly window: number,
    private readonly transforms: Record<string, (raw: number) => number> = {},
  ) {
    this.x = new Series(window);
    this.reset("");
  }

  private reset(dataId: string): void {
    this.dataId = dataId;
    this.seen = 0;
    this.x = new Series(this.window);
    this.ys = new Map(this.chs.map((c) => [c.name, new Series(this.window)]));
    this.conv = new Map(this.chs.filter((c) => this.transforms[c.name]).map((c) => [c.name, new Series(this.window)]));
  }

  // A channel's window in display units (raw when it has no conversion).
  shown(name: string): Float64Array {
    return (this.conv.get(name) ?? this.ys.get(name)!).view();
  }

  // Every sample received so far.
  get total(): number {
    return this.seen;
  }

  // Takes the samples of msg not taken yet; answers how many it took. A new
  // data id starts a new capture.
  add(msg: WaveMsg): number {
    if (msg.data_id !== this.dataId) this.reset(msg.data_id);
    const data = msg.data ?? [];
    const stride = Math.max(msg.scope_byte || 0, sampleWidth(this.chs));
    if (stride === 0) return 0;
    const total = msg.total ?? Math.floor(data.length / stride);
    const have = Math.floor(data.length / stride);
    const fresh = Math.min(Math.max(0, total - this.seen), have);
    if (fresh === 0) {
      this.seen = Math.max(this.seen, total);
      return 0;
    }
    const from = (have - fresh) * stride;
    const got = decodeSamples(data, this.chs, from, stride);
    // Samples the store dropped before we saw them are a gap in time, not
    // in the axis: indices follow the total.
    const first = total - fresh;
    for (let i = 0; i < fresh; i++) this.x.push(first + i);
    for (const c of this.chs) {
      const s = this.ys.get(c.name)!;
      for (const v of got[c.name]) s.push(v);
      const cs = this.conv.get(c.name);
      const f = this.transforms[c.name];
      if (cs && f) for (const v of got[c.name]) cs.push(f(v));
    }
    this.seen = total;
    return fresh;
  }
}

// Runs one value at a time; while a run is under way only the newest offered
// value waits.
export class Latest<T> {
  private busy = false;
  private waiting: { v: T } | null = null;
  constructor(private readonly run: (v: T) => Promise<void> | void) {}

  offer(v: T): void {
    if (this.busy) {
      this.waiting = { v };
      return;
    }
    void this.loop(v);
  }

  private async loop(v: T): Promise<void> {
    this.busy = true;
    try {
      for (let cur: T | undefined = v; ; ) {
        try {
          await this.run(cur as T);
        } catch (err) {
          console.error("wave: processing a message failed", err);
        }
        const w = this.waiting;
        if (!w) break;
        this.waiting = null;
        cur = w.v;
      }
    } finally {
      this.busy = false;
    }
  }
}
