import { describe, expect, it } from "vitest";
import { autoScale, niceStep, sampleTimeMs, windowSamples, xIntervalOf, zoomInterval } from "./axis";

describe("the time axis", () => {
  it.each([
    { samples: 1000, period: 1, want: 6.25 },
    { samples: 1, period: 1, want: 0 },
    { samples: 4096, period: 16, want: 409.5 },
    { samples: 101, period: 2, want: 1.25 },
    // 0.0625 * 9 / 10 = 0.05625 ms: rounded up, not to the nearest
    { samples: 10, period: 1, want: 0.06 },
  ])("$samples samples at period $period: $want ms per division", ({ samples, period, want }) => {
    expect(xIntervalOf(samples, period)).toBe(want);
  });

  it.each([
    [0, 1, 0],
    [16, 1, 1],
    [3, 8, 1.5],
  ])("sample %i at period %i is at %f ms", (i, p, want) => expect(sampleTimeMs(i, p)).toBe(want));

  it.each([
    [1, 160000],
    [2, 80000],
    [3, 53333],
    [1600, 100],
  ])("period %i keeps %i samples", (p, want) => expect(windowSamples(p)).toBe(want));

  it.each([
    [123.4, 12.34],
    [0.126, 0.01],
    [5, 0.5],
  ])("a zoomed span of %f ms has %f ms per division", (span, want) => expect(zoomInterval(span)).toBe(want));
});

describe("division steps", () => {
  it.each([
    [0.7, 1],
    [1, 1],
    [1.01, 2],
    [2.5, 5],
    [5.1, 10],
    [9, 10],
    [11, 20],
    [0.03, 0.05],
    [0.3, 0.5],
    [600, 1000],
    [2000, 2000],
  ])("%f → %f", (raw, want) => expect(niceStep(raw)).toBe(want));
});

describe("automatic scale", () => {
  it.each([
    { why: "a sine of amplitude 1000", v: [-1000, 0, 1000], want: { min: -1000, max: 1000, tick: 200 } },
    { why: "bounds rounded out to whole ticks", v: [3, 97], want: { min: 0, max: 100, tick: 10 } },
    { why: "a flat line gets a band around it", v: [50, 50], want: { min: 45, max: 55, tick: 1 } },
    { why: "a flat zero", v: [0, 0], want: { min: -1, max: 1, tick: 0.2 } },
    { why: "no finite value", v: [NaN], want: { min: -1, max: 1, tick: 0.2 } },
  ])("$why", ({ v, want }) => expect(autoScale(v)).toEqual(want));
});
