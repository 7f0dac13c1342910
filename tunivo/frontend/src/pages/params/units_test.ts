import { describe, expect, it, vi } from "vitest";
import type { DatIX, FormulaRule } from "./dat_ix";
import { evalTrigger, type TriggerSources } from "../../services/trigger";
import { checkRange, chooseRule, convert, limitsIn, RuleCache, unitsOf, type RefValue } from "./units";

const rule = (m: Record<string, string>, units: string[], trigger = "", has = false): FormulaRule => ({
  unit_trigger_formula: trigger,
  has_trigger: has,
  ix_units_rules: m,
  ix_units: units,
});

const RPM = rule({ "[RAW]": "N", "[RAW rpm]": "N*60/[60920120]", "[rpm RAW]": "N*[60920120]/60" }, ["RAW", "rpm"]);
const NEG = rule({ "[mm]": "N*-0.5", "[mm RAW]": "N/-0.5" }, ["mm"]);
const THIRD = rule({ "[RAW deg]": "N/3", "[deg RAW]": "N*3" }, ["deg"]);
const refs = (m: Record<number, number>) => (od: number): RefValue => (od in m ? { ok: true, v: m[od] } : undefined);

describe("unit conversion", () => {
  it.each([
    { why: "forward with a referenced object", v: 7, u: "rpm", dir: "forward", want: { ok: true, v: 21 } },
    { why: "reverse, 5 decimals", v: 1, u: "deg", r: THIRD, dir: "reverse", want: { ok: true, v: 3 } },
    { why: "forward rounds", v: 1, u: "deg", r: THIRD, dir: "forward", want: { ok: true, v: 0.33 } },
    { why: "reverse keeps 5 decimals", v: 1, u: "mm", r: rule({ "[mm RAW]": "N/3" }, ["mm"]), dir: "reverse", want: { ok: true, v: 0.33333 } },
    { why: "raw unit: as is", v: 7, u: "RAW", dir: "forward", want: { ok: true, v: 7 } },
    { why: "dec is raw", v: 7, u: "dec", dir: "forward", want: { ok: true, v: 7 } },
    { why: "empty value: as is", v: "", u: "rpm", dir: "forward", want: { ok: true, v: "" } },
    { why: "no expression for the unit", v: 7, u: "m/s", dir: "forward", want: { ok: false, err: "NO_FORMULA" } },
    { why: "a failed reference names the object", v: 7, u: "rpm", dir: "forward", ref: () => ({ ok: false, err: "0x609201:索引不存在" }), want: { ok: false, err: "0x609201:索引不存在" } },
    { why: "a reference being read: no result yet", v: 7, u: "rpm", dir: "forward", ref: () => undefined, want: { ok: false, pending: true } },
    { why: "not a number", v: "abc", u: "rpm", dir: "forward", want: { ok: false, err: "NG_FORMULA" } },
    { why: "division by zero is no number", v: 7, u: "rpm", dir: "forward", ref: refs({ 0x609201: 0 }), want: { ok: false, err: "NG_FORMULA" } },
  ] as const)("$why", ({ v, u, dir, want, ...o }) => {
    const r: FormulaRule = "r" in o && o.r ? o.r : RPM;
    const ref = ("ref" in o ? o.ref : refs({ 0x609201: 20 })) as (od: number) => RefValue;
    expect(convert(v, u, r, dir, ref)).toEqual(want);
  });

  it("swaps the limits when the factor is negative, raw limits with them", () => {
    expect(limitsIn({ min_value: -10, max_value: 100 }, "mm", NEG)).toEqual({ min: -50, max: 5, rawMin: 100, rawMax: -10 });
    expect(limitsIn({ min_value: -10, max_value: 100 }, "RAW", NEG)).toEqual({ min: -10, max: 100, rawMin: -10, rawMax: 100 });
  });
});

describe("range check", () => {
  const ix = { min_value: 1, max_value: 1000 };
  it.each([
    { why: "inside", v: 500, u: "deg", r: THIRD, want: { ok: true, raw: 500 } },
    // 0.33 deg back to raw is 0.99, just under the raw min: it is the min.
    { why: "just below the min but on the shown min", v: 0.99, u: "deg", r: THIRD, want: { ok: true, raw: 1 } },
    { why: "just above the max but on the shown max", v: 1000.001, u: "deg", r: THIRD, want: { ok: true, raw: 1000 } },
    { why: "below the min", v: 0.5, u: "deg", r: THIRD, want: { ok: false, unit: "deg", min: 0.33, max: 333.33 } },
    { why: "above the max, raw unit", v: 1001, u: "RAW", r: THIRD, want: { ok: false, unit: "", min: 1, max: 1000 } },
  ] as const)("$why", ({ v, u, r, want }) => {
    expect(checkRange(v, ix, u, r)).toEqual(want);
  });

  it("snaps to the raw limit that became the shown max on a negative factor", () => {
    // raw -10..100 in mm is -50..5; raw -10.000001 shows as 5.0000005, which is 5.
    expect(checkRange(-10.000001, { min_value: -10, max_value: 100 }, "mm", NEG)).toEqual({ ok: true, raw: -10 });
    expect(checkRange(-11, { min_value: -10, max_value: 100 }, "mm", NEG)).toMatchObject({ ok: false, min: -50, max: 5 });
  });
});

describe("rule selection", () => {
  const values: Record<number, { ok: boolean; data: unknown }> = {};
  const src: TriggerSources = { get: (_no, od) => values[od], lazyRead: vi.fn() };
  const trig = (h: string) => evalTrigger(1, h, undefined, src);
  const TWO = rule({ "[RAW a]": "N" }, ["a"], "[606000]=8&&[607A00]!", true);
  const ELSE = rule({ "[RAW b]": "N" }, ["b"], "else", true);
  const f = { formula_rules: [TWO, ELSE] };

  it("takes a two-clause head only when both hold, and waits for an unread value", () => {
    for (const k of Object.keys(values)) delete values[Number(k)];
    expect(chooseRule(f, trig)).toBeNull();
    expect(src.lazyRead).toHaveBeenCalledWith(1, 0x606000);
    values[0x606000] = { ok: true, data: 8 };
    values[0x607a00] = { ok: false, data: "0x06020000" };
    expect(chooseRule(f, trig)).toBe(TWO);
    values[0x607a00] = { ok: true, data: 0 };
    expect(chooseRule(f, trig)).toBe(ELSE);
    values[0x606000] = { ok: true, data: 9 };
    values[0x607a00] = { ok: false, data: "0x06020000" };
    expect(chooseRule(f, trig)).toBe(ELSE);
  });

  it("gives a formula without rules the raw unit alone", () => {
    expect(chooseRule({ formula_rules: null }, trig)).toBeNull();
    expect(unitsOf(null)).toEqual(["RAW"]);
    expect(unitsOf(rule({}, ["rpm"]))).toEqual(["rpm", "RAW"]);
    expect(unitsOf(rule({}, ["RAW", "rpm"]))).toEqual(["RAW", "rpm"]);
  });

  it("caches the rule per combination of the ris values", () => {
    const cache = new RuleCache();
    const ix = { index: 0x607a00, formula: { od: 0x607a00, ...f }, ris: ["606000"] } as unknown as DatIX;
    const t = vi.fn((h: string) => h === "else" || h.startsWith("[606000]=8"));
    let v = 8;
    expect(cache.choose(ix, () => v, t)).toBe(TWO);
    expect(cache.choose(ix, () => v, t)).toBe(TWO);
    expect(t).toHaveBeenCalledTimes(1);
    v = 9;
    t.mockImplementation((h) => h === "else");
    expect(cache.choose(ix, () => v, t)).toBe(ELSE);
  });
});
