import { describe, expect, it } from "vitest";
import { buildIndexFile, buildParamFile, fileText, fileTime, parseParamFile } from "./param_file";

const now = new Date(2026, 0, 5, 7, 8, 9);
const rows = [
  { index: 0x200101, ix_name: "a", val: 3 },
  { index: 0x200102, ix_name: "b" },
];

describe("parameter files", () => {
  it("write local time with a four-digit year", () => {
    expect(fileTime(now)).toBe("2026-01-05 07:08:09");
  });

  it("carry values, rows and dependency values; an index file carries none of them", () => {
    const p = buildParamFile({ model: "M", version: "V", dat: "D", rows, ixs: [], deeps: { 0x609201: 4 }, now });
    expect(p.data).toEqual([{ index: 0x200101, ix_name: "a", val: 3 }, { index: 0x200102, ix_name: "b" }]);
    expect(p.deeps).toEqual({ [String(0x609201)]: 4 });
    const i = JSON.parse(fileText(buildIndexFile({ model: "M", version: "V", dat: "D", rows, now })));
    expect(Object.keys(i).sort()).toEqual(["create_time", "dat", "data", "model", "update_time", "version"]);
    expect(i.data).toEqual([{ index: 0x200101, ix_name: "a" }, { index: 0x200102, ix_name: "b" }]);
    expect(parseParamFile(JSON.stringify(i))).toMatchObject({ ok: true, index: true });
  });

  it("leave the editor's own fields out of the saved text, indented by two", () => {
    const p = { ...buildIndexFile({ model: "M", version: "V", dat: "D", rows: [], now }), file_path: "/x", file_name: "x" };
    const t = fileText(p);
    expect(t).not.toContain("file_path");
    expect(t.split("\n")[1]).toBe('  "model": "M",');
  });

  it("read back what they wrote", () => {
    const p = buildParamFile({ model: "M", version: "V", dat: "D", rows, ixs: [], deeps: {}, now });
    expect(parseParamFile(fileText(p))).toEqual({ ok: true, index: false, file: { ...p } });
  });

  const good = { model: "M", version: "V", dat: "D", create_time: "", update_time: "", data: [{ index: 1, ix_name: "a", val: 1 }] };
  it.each([
    ["not JSON", "{"],
    ["not an object", "[1]"],
    ["no model", JSON.stringify({ ...good, model: undefined })],
    ["data not a list", JSON.stringify({ ...good, data: {} })],
    ["a row without index", JSON.stringify({ ...good, data: [{ ix_name: "a" }] })],
    ["a row whose value is an object", JSON.stringify({ ...good, data: [{ index: 1, val: { x: 1 } }] })],
    ["a row twice", JSON.stringify({ ...good, data: [{ index: 1 }, { index: 1 }] })],
    ["rows not a list", JSON.stringify({ ...good, ixs: {} })],
    ["a rule whose expression is not text", JSON.stringify({ ...good, ixs: [{ index: 1, formula: { formula_rules: [{ ix_units_rules: { "[a]": 1 } }] } }] })],
    ["dependency keys not decimal", JSON.stringify({ ...good, deeps: { "0x10": 1 } })],
  ])("refuse %s", (_why, text) => {
    expect(parseParamFile(text)).toEqual({ ok: false });
  });
});
