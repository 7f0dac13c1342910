import { describe, expect, it } from "vitest";
import type { WaveMsg } from "../../binding/types";
import { WaveStore } from "../../store/wave_store";
import { windowSamples } from "./axis";
import { Accumulator, DRAWN_POINTS, Latest, Series } from "./continuous";

const CHS = [
  { name: "CH1", type: "Integer16" },
  { name: "CH2", type: "Unsigned16" },
];

// Samples n0..n1-1 of two 16-bit channels: CH1 = -i, CH2 = i, in 8-byte samples.
function bytes(n0: number, n1: number): number[] {
  const out: number[] = [];
  for (let i = n0; i < n1; i++) {
    const a = (-i + 0x10000) & 0xffff;
    out.push(a & 255, a >> 8, i & 255, (i >> 8) & 255, 0, 0, 0, 0);
  }
  return out;
}

const msg = (id: string, n0: number, n1: number, period = 2): WaveMsg => ({
  no: 1,
  status: 4,
  data_id: id,
  data: bytes(n0, n1),
  process: null,
  ng: "",
  mode: "continuous",
  scope_byte: 8,
  sample_period: period,
  samples: 0,
  fault_code: 0,
  finished: false,
});

describe("the series window", () => {
  it("keeps the last cap values in order across many wraps", () => {
    const s = new Series(5);
    for (let i = 0; i < 23; i++) s.push(i);
    expect(Array.from(s.view())).toEqual([18, 19, 20, 21, 22]);
    expect(s.length).toBe(5);
  });
});

describe("continuous accumulation from the waveform store", () => {
  it("takes only the new samples of each cumulative message", () => {
    const store = new WaveStore();
    const acc = new Accumulator(CHS, 100);
    expect(acc.add(store.apply(1, msg("a", 0, 3)))).toBe(3);
    expect(acc.add(store.apply(1, msg("a", 3, 5)))).toBe(2);
    // The same stored message again adds nothing.
    expect(acc.add(store.get(1)!)).toBe(0);
    expect(Array.from(acc.ys.get("CH1")!.view())).toEqual([0, -1, -2, -3, -4]);
    expect(Array.from(acc.ys.get("CH2")!.view())).toEqual([0, 1, 2, 3, 4]);
    expect(Array.from(acc.x.view())).toEqual([0, 1, 2, 3, 4]);
  });

  it("a message skipped while busy loses no samples", () => {
    const store = new WaveStore();
    const acc = new Accumulator(CHS, 100);
    acc.add(store.apply(1, msg("a", 0, 2)));
    store.apply(1, msg("a", 2, 4)); // never handed on: the newer one replaced it
    acc.add(store.apply(1, msg("a", 4, 6)));
    expect(Array.from(acc.ys.get("CH2")!.view())).toEqual([0, 1, 2, 3, 4, 5]);
  });

  it("a message taken after later ones were stored reads the window as it is then", () => {
    // At period 1600 the window holds 100 samples; the store moves its bytes
    // to the front while the first message still waits.
    const store = new WaveStore();
    const acc = new Accumulator(CHS, 100);
    const late = store.apply(1, msg("a", 0, 60, 1600));
    for (const n of [60, 120, 180]) store.apply(1, msg("a", n, n + 60, 1600));
    expect(acc.add(late)).toBe(100);
    expect(acc.add(store.get(1)!)).toBe(0);
    const want = Array.from({ length: 100 }, (_, i) => 140 + i);
    expect(Array.from(acc.x.view())).toEqual(want);
    expect(Array.from(acc.ys.get("CH2")!.view())).toEqual(want);
    expect(Array.from(acc.ys.get("CH1")!.view())).toEqual(want.map((v) => -v));
  });

  it("keeps the time of each sample in ms when given the period's ms", () => {
    const acc = new Accumulator(CHS, 10, {}, 0.125);
    acc.add({ ...msg("a", 0, 4), total: 4 });
    expect(Array.from(acc.x.view())).toEqual([0, 0.125, 0.25, 0.375]);
  });

  it("a new data id starts again from nothing", () => {
    const acc = new Accumulator(CHS, 100);
    acc.add({ ...msg("a", 0, 4), total: 4 });
    acc.add({ ...msg("b", 0, 2), total: 2 });
    expect(Array.from(acc.ys.get("CH2")!.view())).toEqual([0, 1]);
    expect(acc.total).toBe(2);
  });

  it("at period 2 the page keeps at most 80,000 samples per channel", () => {
    const store = new WaveStore();
    const win = windowSamples(2);
    const acc = new Accumulator(CHS, win);
    const step = 20000;
    for (let n = 0; n < 100000; n += step) acc.add(store.apply(1, msg("a", n, n + step)));
    const x = acc.x.view();
    expect(x.length).toBe(80000);
    expect(x[0]).toBe(20000);
    expect(x[x.length - 1]).toBe(99999);
    expect(acc.ys.get("CH2")!.view()[0]).toBe(20000 & 0xffff);
  });
});

describe("one run at a time, newest waiting", () => {
  it("runs the first and the newest offered while it ran", async () => {
    const ran: number[] = [];
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const l = new Latest<number>(async (v) => {
      ran.push(v);
      if (v === 1) await gate;
    });
    l.offer(1);
    l.offer(2);
    l.offer(3);
    l.offer(4);
    release();
    await new Promise((r) => setTimeout(r, 0));
    await new Promise((r) => setTimeout(r, 0));
    expect(ran).toEqual([1, 4]);
    l.offer(5);
    await new Promise((r) => setTimeout(r, 0));
    expect(ran).toEqual([1, 4, 5]);
  });

  it("a failing run does not stop the next", async () => {
    const ran: number[] = [];
    const l = new Latest<number>((v) => {
      ran.push(v);
      if (v === 1) throw new Error("bad message");
    });
    const quiet = console.error;
    console.error = () => undefined;
    try {
      l.offer(1);
      await new Promise((r) => setTimeout(r, 0));
      l.offer(2);
      await new Promise((r) => setTimeout(r, 0));
    } finally {
      console.error = quiet;
    }
    expect(ran).toEqual([1, 2]);
  });
});

describe("display units on arrival", () => {
  it("a channel with a conversion keeps its converted window beside the raw one", () => {
    const acc = new Accumulator(CHS, 3, { CH2: (n) => n * 10 });
    acc.add({ ...msg("a", 0, 5), total: 5 });
    expect(Array.from(acc.shown("CH2"))).toEqual([20, 30, 40]);
    expect(Array.from(acc.ys.get("CH2")!.view())).toEqual([2, 3, 4]);
    expect(Array.from(acc.shown("CH1"))).toEqual([-2, -3, -4]);
  });
});

describe("the drawn window", () => {
  it("a small window is drawn as it is", () => {
    const acc = new Accumulator(CHS, 10);
    acc.add({ ...msg("a", 0, 4), total: 4 });
    const d = acc.drawn();
    expect(Array.from(d.x)).toEqual([0, 1, 2, 3]);
    expect(Array.from(d.ys[1])).toEqual([0, 1, 2, 3]);
  });

  it("a large one keeps each bin's extremes in the order they came, at the bin's first and last time", () => {
    // Bins of 4 samples; CH2 in a bin goes up, CH1 (its negative) down.
    const win = DRAWN_POINTS * 2;
    const acc = new Accumulator(CHS, win, { CH1: (n) => n * 10 });
    acc.add({ ...msg("a", 0, 10), total: 10 });
    const d = acc.drawn();
    // Two whole bins; the last two samples wait for their bin to fill.
    expect(Array.from(d.x)).toEqual([0, 3, 4, 7]);
    expect(Array.from(d.ys[1])).toEqual([0, 3, 4, 7]);
    expect(Array.from(d.ys[0])).toEqual([0, -30, -40, -70]);
    // A bin whose largest value comes first draws it first.
    const down = new Accumulator([{ name: "CH1", type: "Integer16" }], win);
    const b = [5, 1, 9, 2].flatMap((v) => [v, 0, 0, 0, 0, 0, 0, 0]);
    down.add({ ...msg("b", 0, 0), data: b, total: 4 });
    expect(Array.from(down.drawn().ys[0])).toEqual([1, 9]);
  });

  it("holds at most the drawn points however long the capture", () => {
    const win = windowSamples(4);
    const acc = new Accumulator(CHS, win);
    for (let n = 0; n < 3 * win; n += 10_000) acc.add({ ...msg("a", n, n + 10_000), total: n + 10_000 });
    const d = acc.drawn();
    expect(d.x.length).toBeLessThanOrEqual(DRAWN_POINTS);
    expect(d.x.length).toBeGreaterThan(DRAWN_POINTS * 0.95);
    // The newest whole bin ends at the last sample.
    expect(d.x[d.x.length - 1]).toBe(3 * win - 1);
    expect(d.ys[1][d.ys[1].length - 1]).toBe((3 * win - 1) & 0xffff);
  });
});
