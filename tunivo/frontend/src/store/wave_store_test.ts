import { describe, expect, it } from "vitest";
import type { WaveMsg } from "../binding/types";
import { ByteWindow, keepBytes, WaveStore } from "./wave_store";

function msg(over: Partial<WaveMsg>): WaveMsg {
  return {
    no: 1, status: 4, data_id: "abcdefghij", data: [], process: null, ng: "", mode: "continuous",
    scope_byte: 2, sample_period: 1, samples: 0, fault_code: 0, finished: false, ...over,
  };
}

describe("keepBytes", () => {
  it.each([
    [2, 1, 320_000],
    [1, 1, 160_000],
    [0, 0, 160_000],
    [4, 2, 320_000],
    [3, 3, 159_999],
  ])("scope byte %d, period %d keeps %d bytes", (b, p, want) => {
    expect(keepBytes(b, p)).toBe(want);
  });
});

describe("ByteWindow", () => {
  // Pushes of these sizes into a window of 5 bytes, counting on from 0.
  it.each([
    ["small pushes across many moves to the front", [1, 2, 1, 3, 2, 2, 1, 4, 1]],
    ["a push of exactly the window", [2, 5, 1]],
    ["a push larger than the window", [3, 12, 2]],
    ["pushes that fill the buffer to its end", [5, 5, 5, 4, 1]],
    ["empty pushes", [0, 3, 0, 0, 4]],
  ])("keeps the last bytes in order: %s", (_name, sizes) => {
    const w = new ByteWindow(5);
    let next = 0;
    for (const n of sizes) {
      w.push(Array.from({ length: n }, () => next++));
      const want = Array.from({ length: Math.min(5, next) }, (_, i) => next - Math.min(5, next) + i);
      expect(Array.from(w.view())).toEqual(want);
      expect(w.written).toBe(next);
    }
  });
});

describe("WaveStore", () => {
  it("accumulates a continuous capture, counts samples and keeps the last 10 s", () => {
    const s = new WaveStore();
    const block = Array.from({ length: 200_000 }, (_, i) => i % 256);
    s.apply(1, msg({ data: block }));
    const stored = s.apply(1, msg({ data: block.map((v) => 255 - v), samples: 100_000 }));
    expect(stored.total).toBe(200_000);
    expect(stored.data).toHaveLength(320_000);
    // The newest bytes are kept, in order.
    expect(stored.data![320_000 - 1]).toBe(255 - ((200_000 - 1) % 256));
    expect(stored.data![0]).toBe(block[80_000]);
    expect(stored.samples).toBe(100_000);
  });

  it("keeps the samples when the last message of a capture brings none", () => {
    const s = new WaveStore();
    s.apply(1, msg({ data: [1, 2, 3, 4] }));
    const last = s.apply(1, msg({ data: null, finished: true, fault_code: 5, ng: "NG_STREAM" }));
    expect([Array.from(last.data!), last.total, last.finished, last.ng]).toEqual([[1, 2, 3, 4], 2, true, "NG_STREAM"]);
  });

  it("replaces the message of any other mode", () => {
    const s = new WaveStore();
    s.apply(1, msg({ data: [1, 2] }));
    const single = msg({ mode: "single", data: [9], scope_byte: 0 });
    expect(s.apply(1, single)).toBe(single);
    expect(s.get(1)).toBe(single);
  });

  it("starts a new continuous capture from nothing", () => {
    const s = new WaveStore();
    s.apply(1, msg({ data: [1, 2, 3, 4] }));
    const next = s.apply(1, msg({ data_id: "kLmNoPqRsT", data: [5, 6] }));
    expect(Array.from(next.data!)).toEqual([5, 6]);
    expect(next.total).toBe(1);
    s.apply(2, msg({ mode: "single", data: [7] }));
    expect(Array.from(s.apply(2, msg({ data: [8, 9] })).data!)).toEqual([8, 9]);
  });

  it("keeps devices apart; del and clear remove", () => {
    const s = new WaveStore();
    s.apply(1, msg({ data: [1, 2] }));
    s.apply(2, msg({ data: [3, 4] }));
    expect(Array.from(s.get(2)!.data!)).toEqual([3, 4]);
    s.del(1);
    expect(s.get(1)).toBeUndefined();
    s.clear();
    expect(s.get(2)).toBeUndefined();
  });
});
