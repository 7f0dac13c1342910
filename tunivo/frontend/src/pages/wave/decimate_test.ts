import { describe, expect, it } from "vitest";
import { decimate } from "./decimate";

// A repeatable noisy curve with spikes: n samples 1 ms apart.
function noisy(n: number, seed: number): number[] {
  let s = seed;
  const out: number[] = [];
  for (let i = 0; i < n; i++) {
    s = (s * 1103515245 + 12345) % 2147483648;
    out.push(Math.sin(i / 50) * 100 + (s % 1000) / 100 + (i % 997 === 3 ? 500 : 0) - (i % 1301 === 7 ? 700 : 0));
  }
  return out;
}
const times = (n: number) => Array.from({ length: n }, (_, i) => i);

// Per pixel column of [min, max]: the lowest and highest value of the points
// whose time falls in it; what a hairline through them covers in the column.
function columnSpans(x: ArrayLike<number>, y: ArrayLike<number>, min: number, max: number, cols: number) {
  const spans = new Map<number, [number, number]>();
  const scale = cols / (max - min);
  for (let i = 0; i < x.length; i++) {
    if (x[i] < min || x[i] >= max || Number.isNaN(y[i])) continue;
    const c = Math.floor((x[i] - min) * scale);
    const s = spans.get(c);
    spans.set(c, s ? [Math.min(s[0], y[i]), Math.max(s[1], y[i])] : [y[i], y[i]]);
  }
  return spans;
}

describe("decimation to the plot's pixel columns", () => {
  const cases = [
    { what: "a full window, 100 columns", n: 80_000, min: 0, max: 80_000, cols: 100 },
    { what: "a full window, as wide as a plot", n: 80_000, min: 0, max: 80_000, cols: 1187 },
    { what: "a zoomed part", n: 80_000, min: 20_000.5, max: 31_000.25, cols: 640 },
    { what: "a window not yet full", n: 5_000, min: 0, max: 80_000, cols: 1000 },
    { what: "a range that starts before the data", n: 20_000, min: -5_000, max: 10_000, cols: 300 },
  ];
  for (const c of cases)
    it(`keeps every column's peaks: ${c.what}`, () => {
      const x = times(c.n);
      const ys = [noisy(c.n, 1), noisy(c.n, 2).map((v) => -v)];
      const d = decimate(x, ys, c.min, c.max, c.cols);
      expect(d.x.length).toBeLessThanOrEqual(2 * c.cols + 2);
      for (const y of d.ys) expect(y.length).toBe(d.x.length);
      for (let k = 0; k < ys.length; k++)
        expect(columnSpans(d.x, d.ys[k], c.min, c.max, c.cols)).toEqual(columnSpans(x, ys[k], c.min, c.max, c.cols));
      // Times stay in order, and the first and last points are the samples themselves.
      for (let i = 1; i < d.x.length; i++) expect(d.x[i]).toBeGreaterThanOrEqual(d.x[i - 1]);
      const first = Math.max(0, Math.ceil(c.min) - 1);
      const last = Math.min(c.n - 1, Math.ceil(c.max));
      expect([d.x[0], d.ys[0][0], d.ys[1][0]]).toEqual([x[first], ys[0][first], ys[1][first]]);
      const e = d.x.length - 1;
      expect([d.x[e], d.ys[0][e], d.ys[1][e]]).toEqual([x[last], ys[0][last], ys[1][last]]);
    });

  it("keeps the order of a column's extremes: a fall draws high then low", () => {
    const x = times(40);
    const fall = x.map((i) => (i < 20 ? 100 - i : i));
    const d = decimate(x, [fall], 0, 40, 2);
    expect(Array.from(d.x)).toEqual([0, 1, 19, 20, 38, 39]);
    expect(Array.from(d.ys[0])).toEqual([100, 99, 81, 20, 38, 39]);
  });

  it("ignores NaN within a column", () => {
    const x = times(12);
    const y = [0, NaN, 5, NaN, -5, 1, 2, NaN, NaN, NaN, 3, 4];
    const d = decimate(x, [y], 0, 12, 2);
    expect(Array.from(d.x)).toEqual([0, 1, 5, 6, 10, 11]);
    expect(Array.from(d.ys[0])).toEqual([0, 5, -5, 2, 3, 4]);
  });

  const untouched = [
    { what: "fewer points than columns", n: 50, min: 0, max: 50, cols: 100 },
    { what: "two points a column", n: 202, min: 0, max: 202, cols: 100 },
    { what: "a zoom onto few points", n: 80_000, min: 100, max: 150, cols: 600 },
    { what: "no width yet", n: 10_000, min: 0, max: 10_000, cols: 0 },
    { what: "an empty range", n: 10_000, min: 5, max: 5, cols: 100 },
  ];
  for (const c of untouched)
    it(`leaves the points as they are: ${c.what}`, () => {
      const x = times(c.n);
      const ys = [noisy(c.n, 3)];
      const d = decimate(x, ys, c.min, c.max, c.cols);
      expect(d.x).toBe(x);
      expect(d.ys[0]).toBe(ys[0]);
    });
});
