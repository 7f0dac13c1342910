import { beforeAll, describe, expect, it } from "vitest";
import { initIntlFN } from "../../app/lang";
import type { UxEntry } from "./dat_ix";
import {
  bitFields,
  bitText,
  checkBits,
  checkSeg5,
  conditionHolds,
  decodeSelects,
  encodeSelects,
  fieldValue,
  parseFieldText,
  radioLabel,
  selectGroups,
  selectsValue,
  setField,
  toggleSelect,
  widgetText,
} from "./widgets";
import { formatValue, parseInput } from "./display";

beforeAll(async () => {
  await initIntlFN("zh-CN");
});

const e = (key: string, opt: Record<string, string> | null, condition = ""): UxEntry => ({ key, opt_cfg: opt, condition });

describe("selects", () => {
  const groups = selectGroups([
    e("A", { "1001": "a1", "1002": "a2", "1004": "a4" }),
    e("B", { "2001": "b1", "2010": "b10" }),
  ]);
  const a = groups[0].options.map((o) => o.value);
  it.each([
    [[0x1001, 0x1004], a, 0x1005],
    [[0x1002], a, 0x1002],
    [[0x1001, 0x1002, 0x1004], a, 0x1007],
    [[], a, 0],
  ])("encodes %j as %d", (chosen, vals, want) => {
    expect(encodeSelects(chosen, vals)).toBe(want);
  });
  it.each([
    [0x1005, { group: 0, chosen: [0x1001, 0x1004] }],
    [0x1007, { group: 0, chosen: [0x1001, 0x1002, 0x1004] }],
    [0x1002, { group: 0, chosen: [0x1002] }],
    [0x2011, { group: 1, chosen: [0x2001, 0x2010] }],
    [0x1008, null],
    [0x0fff, null],
  ])("decodes %d", (v, want) => {
    expect(decodeSelects(groups, v)).toEqual(want);
  });

  // A click as the editor makes it, from the choice before to the value after.
  it.each([
    { why: "a first option", cur: null, g: 0, o: 0x1001, want: 0x1001 },
    { why: "a second option of the group adds", cur: { group: 0, chosen: [0x1001] }, g: 0, o: 0x1004, want: 0x1005 },
    { why: "a chosen option drops", cur: { group: 0, chosen: [0x1001, 0x1004] }, g: 0, o: 0x1001, want: 0x1004 },
    { why: "the last option dropped leaves nothing", cur: { group: 0, chosen: [0x1002] }, g: 0, o: 0x1002, want: 0 },
    { why: "another group starts anew", cur: { group: 0, chosen: [0x1001, 0x1002] }, g: 1, o: 0x2010, want: 0x2010 },
  ])("$why", ({ cur, g, o, want }) => {
    const next = toggleSelect(cur, g, o);
    expect(selectsValue(groups, next)).toBe(want);
    // What the editor shows again after the click.
    if (want) expect(decodeSelects(groups, want)).toEqual(next);
  });
});

describe("seg5", () => {
  const three = [e("d0", { "0": "x", "1": "y" }), e("d1", { "0": "x", "2": "z" }), e("d2", { "0": "x", "3": "w" })];
  it.each([
    ["12", "长度应为:3"],
    ["1234", "长度应为:3"],
    ["3a1", "长度应为:3"],
    ["321", null],
    ["301", null],
    ["311", "d1错误值1"],
    ["322", "d0错误值2"],
  ])("%s → %s", (text, want) => {
    expect(checkSeg5(three, text)).toBe(want);
  });
});

describe("bit and bits", () => {
  it.each([
    ["1F", true, 31],
    ["1f", true, 31],
    ["12", false, 12],
    ["1F", false, NaN],
    ["-1", false, NaN],
    ["", true, NaN],
  ])("a typed field %j (hex %s) reads %d", (text, hex, want) => {
    expect(parseFieldText(text, hex)).toBe(want);
  });

  it("shows bits padded to the highest described bit and checks each", () => {
    const bits = [e("bit0:run", { "0": "off", "1": "on" }), e("bit3:dir", { "0": "fwd" })];
    expect(bitText(1, bits)).toBe("0001");
    expect(checkBits(bits, 1)).toBeNull();
    expect(checkBits(bits, 9)).toBe("bit3:dir错误值1");
  });

  it("replaces a field's bits and nothing else", () => {
    const [f, g] = bitFields([e("bit4~7:HEX", null), e("bit1", { "0": "a", "1": "b" })]);
    expect(f).toMatchObject({ lo: 4, hi: 7, hex: true, options: null });
    expect(g).toMatchObject({ lo: 1, hi: 1, hex: false });
    expect(fieldValue(0xabcd, f)).toBe(0xc);
    expect(setField(0xabcd, f, 0x3)).toBe(0xab3d);
    expect(setField(0xabcd, f, 0x1f)).toBe(0xabfd);
    expect(setField(NaN, f, 1)).toBe("NG_VAL_NAN");
  });
});

describe("conditions and radio labels", () => {
  const store: Record<number, { ok: boolean; data: unknown }> = { 0x606000: { ok: true, data: 8 }, 0x607a00: { ok: false, data: 8 } };
  it.each([
    ["", true],
    ["[606000]=8", true],
    ["[606000]=08", true],
    ["[606000]=9", false],
    ["[607A00]=8", false],
    ["[608000]=8", false],
    ["606000=8", false],
  ])("%j holds: %s", (c, want) => {
    expect(conditionHolds(c, (od) => store[od])).toBe(want);
  });
  it("labels in hexadecimal in HEX mode", () => {
    expect(radioLabel("26", "x", "HEX")).toBe("1A:x");
    expect(radioLabel("26", "x", "DEC")).toBe("26:x");
  });
});

describe("display modes", () => {
  it.each([
    [255, "HEX", "Unsigned16", "FF"],
    [-1, "HEX", "Integer16", "FFFF"],
    [0x434241, "ASCII", "Unsigned32", "ABC"],
    [5, "BIT", "Unsigned8", "00000101"],
    [5, "Bit", "Integer16", "0000000000000101"],
    [5, "DEC", "Unsigned8", "5"],
  ])("%d in %s (%s) shows %s", (v, mode, t, want) => {
    expect(formatValue(v, mode, t)).toBe(want);
  });
  it.each([
    ["ff", "HEX", { ok: true, v: 255 }],
    ["fg", "HEX", { ok: false }],
    ["101", "Bit", { ok: true, v: 5 }],
    ["102", "BIT", { ok: false }],
    ["AB", "ASCII", { ok: true, v: 0x4241 }],
    ["12", "DEC", { ok: true, v: "12" }],
  ])("%s typed in %s", (text, mode, want) => {
    expect(parseInput(text, mode)).toEqual(want);
  });
});

describe("a value in its widget", () => {
  it.each([
    ["radio", [e("read", { "0": "off", "26": "on" })], 26, "HEX", "1A:on"],
    ["radio", [e("read", { "0": "off" })], 5, "DEC", ""],
    ["selects", [e("A", { "1001": "a1", "1002": "a2", "1004": "a4" })], 0x1005, "DEC", "A: a1, a4"],
    ["seg5", [e("d0", {}), e("d1", {}), e("d2", {})], 21, "DEC", "0021"],
    ["bit", [e("bit2:x", { "0": "a", "1": "b" })], 4, "DEC", "100"],
    ["bits", [e("bit0~3:HEX", null), e("bit4", { "0": "no", "1": "yes" })], 0x1b, "DEC", "bit0~3=B bit4=yes"],
  ])("%s shows %d as %j", (type, entries, v, mode, want) => {
    expect(widgetText({ type, data: entries }, entries, v, mode)).toBe(want);
  });
});
