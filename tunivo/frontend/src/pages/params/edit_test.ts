import { beforeAll, describe, expect, it } from "vitest";
import { initIntlFN } from "../../app/lang";
import type { DatIX, FormulaRule } from "./dat_ix";
import { checkPreset, presetDiffers, type EditContext } from "./edit";

beforeAll(async () => {
  await initIntlFN("zh-CN");
});

const row = (o: Partial<DatIX>): DatIX =>
  ({ index: 0x200105, ix_name: "x", data_type: "Unsigned16", raw_type: ["DEC"], min_value: 0, max_value: 1000, formula: null, ris: null, ux: null, r: true, w: true, l: false, b: false, n: false, ...o }) as DatIX;
const MM: FormulaRule = { unit_trigger_formula: "", has_trigger: false, ix_units_rules: { "[RAW mm]": "N/3", "[mm RAW]": "N*3" }, ix_units: ["mm"] };
const ctx = (o: Partial<EditContext>): EditContext => ({ ix: row({}), unit: "RAW", rule: null, mode: "DEC", entries: [], ...o });

describe("a typed preset", () => {
  it.each([
    { why: "a valid value", text: "12", c: {}, want: { ok: true, value: 12 } },
    { why: "empty clears", text: " ", c: {}, want: { ok: true, value: undefined } },
    { why: "below zero for an unsigned row", text: "-1", c: { ix: row({ min_value: null, max_value: null }) }, want: { ok: false, msg: "下发原值不能小于0" } },
    { why: "below zero is fine for a signed row", text: "-1", c: { ix: row({ data_type: "Integer16", min_value: -5 }) }, want: { ok: true, value: -1 } },
    { why: "above the limit", text: "1001", c: {}, want: { ok: false, msg: "超出限定值\n单位:无\n最小:0\n最大:1000" } },
    { why: "above the limit in a unit", text: "334", c: { unit: "mm", rule: MM }, want: { ok: false, msg: "超出限定值\n单位:mm\n最小:0\n最大:333.33" } },
    { why: "converted back and rounded", text: "1.5", c: { unit: "mm", rule: MM }, want: { ok: true, value: 5 } },
    { why: "on the shown max, though just above the raw one", text: "333.3334", c: { unit: "mm", rule: MM }, want: { ok: true, value: 1000 } },
    { why: "not a number", text: "abc", c: {}, want: { ok: false, msg: "格式转换错误" } },
    { why: "hex digits only", text: "1G", c: { mode: "HEX" }, want: { ok: false, msg: "格式错误" } },
    { why: "hex", text: "1F", c: { mode: "HEX" }, want: { ok: true, value: 31 } },
    { why: "text row: unchecked", text: "hello", c: { ix: row({ data_type: "Visible String" }) }, want: { ok: true, value: "hello" } },
    {
      why: "seg5 length",
      text: "12",
      c: { ix: row({ ux: { type: "seg5", data: [] } }), entries: [0, 1, 2].map((i) => ({ key: `d${i}`, condition: "", opt_cfg: { "1": "a", "2": "b" } })) },
      want: { ok: false, msg: "格式错误: 长度应为:3" },
    },
  ])("$why", ({ text, c, want }) => {
    expect(checkPreset(text, ctx(c as Partial<EditContext>))).toEqual(want);
  });

  it.each([
    ["Unsigned16", 4.6, 5, false],
    ["Unsigned16", 4.4, 5, true],
    ["Unsigned16", undefined, 5, false],
    ["Visible String", "a", "a", false],
    ["Visible String", "a", "b", true],
  ])("%s preset %j against %j differs: %s", (t, p, c, want) => {
    expect(presetDiffers({ data_type: t }, p, c)).toBe(want);
  });
});
