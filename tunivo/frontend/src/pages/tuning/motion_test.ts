import { describe, expect, it } from "vitest";
import { bandwidth, bandwidthText, feedbackModeWord, jogTarget, jogUnits, motionProfile, notchCleaned } from "./motion";

describe("motion preview", () => {
  it.each([
    // 600 rpm, 100 rps/s both ways over 10 rev: 6 s flat part needs far
    // less than 3600 x 10.
    { why: "long stroke: trapezoid", a: [600, 100, 100, 10, 0], kind: "trapezoid", peak: 600, t: [100, 1000, 1100, 1100] },
    { why: "a slower ramp down ends the flat part earlier", a: [600, 100, 50, 10, 200], kind: "trapezoid", peak: 600, t: [100, 950, 1150, 1350] },
    // 600² x 200 / 20000 = 3600 = 3600 x 1: exactly at the edge, a triangle.
    { why: "at the edge: triangle", a: [600, 100, 100, 1, 0], kind: "triangle", peak: 600, t: [100, 100, 200, 200] },
    { why: "short stroke: triangle below the set speed", a: [600, 100, 100, 0.25, 50], kind: "triangle", peak: 300, t: [50, 50, 100, 150] },
    { why: "a negative distance counts by its size", a: [600, 100, 100, -0.25, 0], kind: "triangle", peak: 300, t: [50, 50, 100, 100] },
    { why: "zero distance: only the pause", a: [600, 100, 100, 0, 300], kind: "triangle", peak: 0, t: [0, 0, 0, 300] },
  ])("$why", ({ a, kind, peak, t }) => {
    const p = motionProfile(a[0], a[1], a[2], a[3], a[4])!;
    expect(p.kind).toBe(kind);
    expect(p.peak).toBe(peak);
    [p.t1, p.t2, p.t3, p.t4].forEach((v, i) => expect(v).toBeCloseTo(t[i], 6));
  });

  it.each([
    ["no speed", [0, 100, 100, 1, 0]],
    ["no acceleration", [600, 0, 100, 1, 0]],
    ["a value not read", [600, 100, NaN, 1, 0]],
  ])("%s gives no preview", (_w, a) => {
    expect(motionProfile(a[0], a[1], a[2], a[3], a[4])).toBeNull();
  });
});

describe("speed-loop bandwidth", () => {
  it.each([
    { why: "centre of a level", n: 10, f: 5, want: 14 },
    { why: "above the centre: towards the next level", n: 10, f: 10, want: 18 },
    { why: "below the centre: towards the level before", n: 10, f: 0, want: 11 },
    { why: "half way down", n: 1, f: 2.5, want: 1.75 },
    { why: "level 0 at the centre", n: 0, f: 5, want: 1.5 },
    { why: "level 31 up reaches the repeated 500", n: 31, f: 10, want: 500 },
    { why: "level 32 below the centre", n: 32, f: 0, want: 500 },
  ])("$why", ({ n, f, want }) => expect(bandwidth(n, f)).toBeCloseTo(want, 9));

  it.each([
    ["level 0 below the centre has no lower neighbour", 0, 4],
    ["level 32 from the centre has no upper neighbour", 32, 5],
    ["a level beyond the table", 33, 5],
    ["a level not read", NaN, 5],
  ])("%s: -", (_w, n, f) => expect(bandwidthText(n, f)).toBe("-"));
});

describe("jog target", () => {
  it.each([
    // At 10 rpm the target leads the position by 1/12 revolution: ten
    // steps' travel, so the drive never reaches it between two steps and
    // the profile speed (the jog speed) sets the pace.
    { why: "increments forward", mode: 0, x0: 1000, perRev: 131072, fwd: true, want: 1000 + 131072 / 12 },
    { why: "increments backward", mode: 0, x0: 1000, perRev: 131072, fwd: false, want: 1000 - 131072 / 12 },
    { why: "pulses forward from a negative position", mode: 1, x0: -50, perRev: 12000, fwd: true, want: 950 },
  ])("$why", ({ mode, x0, perRev, fwd, want }) => {
    expect(jogTarget(x0, 10, perRev, fwd)).toBeCloseTo(want, 9);
    expect(jogUnits(mode).pos).toBe(mode === 1 ? "pulse" : "inc");
  });

  it.each([
    [1, "pulse", "pulse/r"],
    ["1", "pulse", "pulse/r"],
    [0, "inc", "inc/r"],
    [2, "inc", "inc/r"],
    [undefined, "inc", "inc/r"],
  ])("unit mode %s counts in %s", (mode, pos, perRev) => {
    expect(jogUnits(mode)).toEqual({ pos, perRev });
  });
});

describe("notch clean-up", () => {
  it.each([
    ["an adaptive notch that found a frequency stays on, fixed", 0b11, 1200, 0b01],
    ["one that found none is switched off", 0b11, 15000, 0b00],
    ["other bits are kept", 0b1101, 15000, 0b1100],
    ["an off notch stays off", 0b00, 900, 0b00],
  ])("%s", (_w, cfg, freq, want) => expect(notchCleaned(cfg, freq)).toBe(want));
});

describe("speed feedback mode", () => {
  it.each([
    ["the speed command filter bit stays", 0x12, 4, 0x14],
    ["the old choice goes", 0x04, 1, 0x01],
    ["bit 3 is not kept", 0x0f, 0, 0x00],
  ])("%s", (_w, now, choice, want) => expect(feedbackModeWord(now, choice)).toBe(want));
});
