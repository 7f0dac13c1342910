import { describe, expect, it } from "vitest";
import { ALL_ODS, cellOf, changedRows, emptyRow, fieldOf, odOf, parseTableFile, ROWS, rowsWith, rowWrites, tableFile, withField } from "./pos_table";

const table = () => Array.from({ length: ROWS }, emptyRow);

describe("position table objects", () => {
  it.each([
    [0x304211, { col: "position", row: 0 }],
    [0x304230, { col: "position", row: 31 }],
    [0x304231, { col: "speed", row: 0 }],
    [0x304301, { col: "delay", row: 0 }],
    [0x304340, { col: "control", row: 31 }],
    [0x304341, { col: "loops", row: 0 }],
    [0x3043a0, { col: "remaining", row: 31 }],
    [0x304210, null], // the last deceleration, no row object
    [0x304361, null], // between the loop and the remaining counts
  ])("%i is %o", (od, want) => expect(cellOf(od)).toEqual(want));

  it("every row object once", () => {
    expect(ALL_ODS).toHaveLength(192);
    expect(new Set(ALL_ODS).size).toBe(192);
  });
});

describe("control register fields", () => {
  it.each([
    { f: "mode", v: 2, reg: 0x2, mask: 0x3 },
    { f: "trigger", v: 1, reg: 0x4, mask: 0xc },
    { f: "accel", v: 5, reg: 0x50, mask: 0x70 },
    { f: "decel", v: 7, reg: 0x380, mask: 0x380 },
    { f: "jumpMode", v: 3, reg: 0xc00, mask: 0xc00 },
    { f: "jumpCondition", v: 9, reg: 0x9000, mask: 0xf000 },
    { f: "next", v: 31, reg: 0x1f0000, mask: 0x1f0000 },
  ] as const)("$f = $v sits at $reg and leaves the others", ({ f, v, reg, mask }) => {
    expect(withField(0, f, v)).toBe(reg);
    const full = 0x1fffff;
    expect(withField(full, f, 0)).toBe(full - mask);
    expect(fieldOf(withField(full, f, v), f)).toBe(v);
    expect(withField(full, f, v) - reg).toBe(full - mask);
  });

  it("a value wider than its field is cut to the field", () => {
    expect(withField(0, "mode", 5)).toBe(1);
    expect(fieldOf(withField(0x80000000, "next", 3), "next")).toBe(3);
    expect(withField(0x80000000, "next", 3)).toBe(0x80030000);
  });
});

describe("table file", () => {
  it("holds the six objects of all 32 rows and reads back", () => {
    const rows = table();
    rows[0].position = -5000;
    rows[31].control = 0x1f0001;
    rows[7].remaining = 3;
    const text = tableFile(rows);
    const values = parseTableFile(text)!;
    expect(Object.keys(JSON.parse(text))).toHaveLength(192);
    expect(values[odOf("position", 0)]).toBe(-5000);
    expect(rowsWith(table(), values)).toEqual(rows);
  });

  it.each([
    ["not JSON", "{"],
    ["a list", "[1,2]"],
    ["no row object", '{"1":2}'],
    ["a text value", `{"${0x304211}":"x"}`],
    ["a fraction", `{"${0x304211}":1.5}`],
  ])("%s is refused", (_, text) => expect(parseTableFile(text)).toBeNull());

  it("an import marks the rows it changes, not those it leaves or only the remaining count", () => {
    const before = table();
    const values = { [odOf("position", 2)]: 777, [odOf("speed", 5)]: 0, [odOf("remaining", 9)]: 4 };
    expect(changedRows(before, rowsWith(before, values))).toEqual([2]);
  });

  it("writes only the edited rows, without the remaining count", () => {
    const rows = table();
    rows[3].speed = 100;
    const w = rowWrites(rows, [3]);
    expect([...w.keys()]).toEqual([odOf("position", 3), odOf("speed", 3), odOf("delay", 3), odOf("control", 3), odOf("loops", 3)]);
    expect(w.get(odOf("speed", 3))).toBe(100);
  });
});
