import { describe, expect, it } from "vitest";
import { compile, convertSamples, FormulaError, roundTo } from "./expr";

describe("formula evaluator", () => {
  it.each([
    ["N*61", 2, 122],
    ["N/60", 120, 2],
    ["(N+1)*2", 3, 8],
    ["2^3^2", 0, 512],
    ["-2^2", 0, -4],
    ["2**-1", 0, 0.5],
    ["N*-1", 5, -5],
    ["10--N", 5, 15],
    ["1.5e3/N", 3, 500],
    ["sqrt(N)+abs(-2)", 16, 6],
    ["max(1, N, 3)", 7, 7],
    ["round(N/3)", 10, 3],
    ["pi*0+log(N, 2)", 8, 3],
  ])("%s with N=%d is %d", (text, n, want) => {
    expect(compile(text).eval(n)).toBeCloseTo(want, 12);
  });

  it("reads referenced objects by OD key (the reference shifted right by 8)", () => {
    const c = compile("N*[60920120]/[60920220]");
    expect(c.refs.sort()).toEqual([0x609201, 0x609202]);
    expect(c.eval(10, (od) => (od === 0x609201 ? 3 : 2))).toBe(15);
  });

  // Formula texts come from files a user can hand over: nothing outside the
  // arithmetic may run, and each of these is an error, not a value.
  it.each([
    ["alert(1)"],
    ["constructor"],
    ["N; 1"],
    ["N.constructor"],
    ["`N`"],
    ["[6092]"],
    ["N +"],
    ["(N"],
    ["N)"],
    ["sqrt()"],
    ["pow(1)"],
    ["x=1"],
    ["__proto__"],
    ["1/0"],
    ["sqrt(-1)"],
  ])("refuses %j", (text) => {
    expect(() => compile(text).eval(1, () => 1)).toThrow(FormulaError);
  });

  it.each([
    [1.005, 2, 1.01],
    [-1.005, 2, -1.01],
    [2.675, 2, 2.68],
    [0.123456, 5, 0.12346],
    [-0.001, 2, 0],
    [1e-7, 5, 0],
  ])("rounds %d to %d decimals as %d", (v, d, want) => {
    expect(roundTo(v, d)).toBe(want);
  });

  it("converts a waveform once per text, each sample rounded", () => {
    expect(convertSamples("N/3", [1, 2, 3])).toEqual({ ok: true, data: [0.33, 0.67, 1] });
    expect(convertSamples("N/3", [1], undefined, 4)).toEqual({ ok: true, data: [0.3333] });
    expect(convertSamples("N+", [1])).toEqual({ ok: false, data: "ng_express" });
  });
});
