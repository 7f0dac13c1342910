import { describe, expect, it } from "vitest";
import type { WaveMsg } from "../../binding/types";
import { WaveStore } from "../../store/wave_store";
import { windowSamples } from "./axis";
import { Accumulator, Latest, Series } from "./continuous";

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
