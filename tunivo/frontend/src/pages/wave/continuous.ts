// A continuous capture on the page: the samples of the last window per
// channel, fed from the waveform store's messages (which carry the last 10 s
// of bytes and the count of samples received), and the one-at-a-time
// processing that keeps only the newest waiting message.
import type { WaveMsg } from "../../binding/types";
import type { StoredWave } from "../../store/wave_store";
import { channelPlan, type DecodeChannel, readValue } from "./decode";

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

// Points a channel's drawn window holds at most: well above the pixels of a
// plot, so the curve looks as drawn from every sample.
export const DRAWN_POINTS = 4096;

// The drawn form of a window: per bin of `bin` samples the smallest and the
// largest value, in the order they came, at the bin's first and last time.
// A plot draws every sample of a bin in one pixel column anyway; drawing the
// bins makes a redraw cost the pixels, not the samples.
class Envelope {
  readonly x: Series;
  readonly ys: Series[];
  private n = 0;
  private t0 = 0;
  private t1 = 0;
  private lo: Float64Array;
  private hi: Float64Array;
  private loAt: Int32Array;
  private hiAt: Int32Array;

  constructor(
    readonly bin: number,
    window: number,
    channels: number,
  ) {
    const cap = 2 * Math.ceil(window / bin);
    this.x = new Series(cap);
    this.ys = Array.from({ length: channels }, () => new Series(cap));
    this.lo = new Float64Array(channels);
    this.hi = new Float64Array(channels);
    this.loAt = new Int32Array(channels);
    this.hiAt = new Int32Array(channels);
  }

  // One sample: its time and each channel's shown value.
  sample(t: number, vs: Float64Array): void {
    if (this.n === 0) this.t0 = t;
    this.t1 = t;
    for (let k = 0; k < vs.length; k++) {
      const v = vs[k];
      if (this.n === 0 || v < this.lo[k]) {
        this.lo[k] = v;
        this.loAt[k] = this.n;
      }
      if (this.n === 0 || v > this.hi[k]) {
        this.hi[k] = v;
        this.hiAt[k] = this.n;
      }
    }
    if (++this.n < this.bin) return;
    this.n = 0;
    this.x.push(this.t0);
    this.x.push(this.t1);
    for (let k = 0; k < vs.length; k++) {
      const minFirst = this.loAt[k] <= this.hiAt[k];
      this.ys[k].push(minFirst ? this.lo[k] : this.hi[k]);
      this.ys[k].push(minFirst ? this.hi[k] : this.lo[k]);
    }
  }
}

export class Accumulator {
  private dataId = "";
  private seen = 0;
  private readonly plan: { width: 1 | 2 | 4; signed: boolean }[];
  private readonly used: number;
  // Times of the window's samples (sample index × dt).
  x: Series;
  ys: Map<string, Series> = new Map();
  // Values in display units, converted once as they arrive, so a redraw
  // costs nothing per sample.
  private conv: Map<string, Series> = new Map();
  private env: Envelope | null = null;
  private readonly shownNow: Float64Array;

  constructor(
    readonly chs: DecodeChannel[],
    readonly window: number,
    private readonly transforms: Record<string, (raw: number) => number> = {},
    // ms per sample for the time axis; 1 keeps sample indices.
    readonly dt = 1,
  ) {
    this.plan = channelPlan(chs);
    this.used = this.plan.reduce((n, p) => n + p.width, 0);
    this.shownNow = new Float64Array(chs.length);
    this.x = new Series(window);
    this.reset("");
  }

  private reset(dataId: string): void {
    this.dataId = dataId;
    this.seen = 0;
    this.x = new Series(this.window);
    this.ys = new Map(this.chs.map((c) => [c.name, new Series(this.window)]));
    this.conv = new Map(this.chs.filter((c) => this.transforms[c.name]).map((c) => [c.name, new Series(this.window)]));
    const bin = Math.ceil(this.window / (DRAWN_POINTS / 2));
    this.env = bin > 1 ? new Envelope(bin, this.window, this.chs.length) : null;
  }

  // What a plot draws: the times and each channel's shown values, the
  // window itself when it is small, else its bins' extremes.
  drawn(): { x: Float64Array; ys: Float64Array[] } {
    if (!this.env) return { x: this.x.view(), ys: this.chs.map((c) => this.shown(c.name)) };
    return { x: this.env.x.view(), ys: this.env.ys.map((s) => s.view()) };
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
  // data id starts a new capture. A stored message with its window is read
  // as the window is now, so a message taken late reads bytes and count that
  // belong together.
  add(msg: StoredWave | WaveMsg): number {
    if (msg.data_id !== this.dataId) this.reset(msg.data_id);
    const stride = Math.max(msg.scope_byte || 0, this.used);
    if (stride === 0 || this.used === 0) return 0;
    const win = (msg as StoredWave).window;
    const data: ArrayLike<number> = win ? win.view() : (msg.data ?? []);
    const total = win ? Math.floor(win.written / stride) : (msg.total ?? Math.floor(data.length / stride));
    const have = Math.floor(data.length / stride);
    const fresh = Math.min(Math.max(0, total - this.seen), have);
    if (fresh === 0) {
      this.seen = Math.max(this.seen, total);
      return 0;
    }
    // Samples the store dropped before we saw them are a gap in time, not
    // in the axis: indices follow the total.
    const first = total - fresh;
    for (let i = 0; i < fresh; i++) this.x.push((first + i) * this.dt);
    const outs = this.chs.map((c) => ({ raw: this.ys.get(c.name)!, conv: this.conv.get(c.name), f: this.transforms[c.name] }));
    const env = this.env;
    const now = this.shownNow;
    for (let i = 0; i < fresh; i++) {
      let at = (have - fresh + i) * stride;
      for (let k = 0; k < this.plan.length; k++) {
        const p = this.plan[k];
        const v = readValue(data, at, p.width, p.signed);
        at += p.width;
        const o = outs[k];
        o.raw.push(v);
        let shown = v;
        if (o.conv && o.f) o.conv.push((shown = o.f(v)));
        now[k] = shown;
      }
      env?.sample((first + i) * this.dt, now);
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
