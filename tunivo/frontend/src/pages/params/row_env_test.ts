import { describe, expect, it } from "vitest";
import type { DatIX } from "./dat_ix";
import { fixedEnv, rowShow } from "./row_env";
import { visibleRange } from "./virtual_rows";
import { loadErrorText, matchesKeyword } from "./dat_ixs";

// The position row of the shipped DAT: pulses when the jog unit mode is 1.
const POS = {
  index: 0x606400,
  ix_name: "Position actual value",
  data_type: "Integer32",
  raw_type: ["DEC"],
  min_value: null,
  max_value: null,
  ris: ["609103", "250813", "641003"],
  formula: {
    formula_rules: [
      { unit_trigger_formula: "[609103]=1", has_trigger: true, ix_units_rules: { "[RAW pulse]": "N*[25081320]/[64100320]" }, ix_units: ["pulse"] },
      { unit_trigger_formula: "else", has_trigger: true, ix_units_rules: { "[RAW inc]": "N" }, ix_units: ["inc"] },
    ],
  },
} as unknown as DatIX;

describe("a row shown with a file's dependency values", () => {
  it.each([
    [{ [0x609103]: 1, [0x250813]: 10000, [0x641003]: 131072 }, "pulse", "20000"],
    [{ [0x609103]: 0 }, "inc", "262144"],
    // A file is all there is: an object it lacks is absent, never read, so
    // its trigger is false and the else rule applies.
    [{}, "inc", "262144"],
  ])("%j → %s %s", (deeps, unit, text) => {
    const s = rowShow(POS, fixedEnv(deeps));
    expect(s.unit).toBe(unit);
    expect(s.show(262144).text).toBe(text);
  });
});

describe("list helpers", () => {
  it.each([
    [0, 340, 34, 100, [0, 9]],
    [3, 340, 34, 100, [0, 9]],
    [4, 340, 34, 100, [0, 10]],
    [31, 340, 34, 100, [1, 10]],
    [0, 340, 34, 5, [0, 4]],
    [0, 340, 34, 0, [0, -1]],
  ])("scrollTop %d, view %d, row %d, %d rows: visible %j", (top, h, rh, n, want) => {
    expect(visibleRange(top, h, rh, n)).toEqual(want);
  });

  it("says which DAT is missing, or why it failed", () => {
    expect(loadErrorText("open assert/x.dat: no such file", "1.2")).toBe("params.load.datMissing:1.2");
    expect(loadErrorText("boom", "1.2")).toBe("params.load.datFailed:boom");
  });

  it.each([
    ["6064", true],
    ["606400", true],
    ["position", true],
    ["6065", false],
  ])("keyword %s matches: %s", (kw, want) => {
    expect(matchesKeyword({ index: 0x606400, ix_name: "Position actual value" }, kw)).toBe(want);
  });
});
