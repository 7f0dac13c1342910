import { describe, expect, it } from "vitest";
import { cleared, conflicts, FN_BIT, ioEntries, simulate } from "./io_rules";

const sheet = [
  { Condition: 0, Name: "Din1", Index: 0x201101, Type: "DI", Pin: "In1" },
  { Condition: 0, Name: "Din2", Index: "201102", Type: "DI", Pin: "In2" },
  { Condition: 0, Name: "Dout1", Index: 0x201201, Type: "DO", Pin: "Out1" },
  { Condition: 0, Name: "Ain1", Index: 0x201301, Type: "AI", Pin: "A1" },
  { Condition: 0, Name: "Din3", Index: "In3", Type: "DI", Pin: "In3" },
];

// The sheet as the program hands it: a column per head.
const columns = {
  Condition: sheet.map((r) => r.Condition),
  Name: sheet.map((r) => r.Name),
  Index: sheet.map((r) => r.Index),
  Type: sheet.map((r) => r.Type),
  Pin: sheet.map((r) => r.Pin),
};

describe("I/O entries", () => {
  it.each([
    ["columns", columns],
    ["rows", sheet],
  ])("from %s: inputs and outputs are numbered apart; other kinds are reported", (_, given) => {
    const { entries, unknown } = ioEntries(given);
    expect(entries.map((e) => [e.kind, e.name, e.od, e.n])).toEqual([
      ["in", "Din1", 0x201101, 0],
      ["in", "Din2", 0x201102, 1],
      ["out", "Dout1", 0x201201, 0],
    ]);
    expect(unknown).toEqual(["Ain1", "Din3"]);
  });

  it("a sheet that is neither gives nothing", () => {
    expect(ioEntries(null)).toEqual({ entries: [], unknown: [] });
    expect(ioEntries({ Name: null })).toEqual({ entries: [], unknown: [] });
  });
});

describe("input conflicts", () => {
  const { entries } = ioEntries(sheet);
  const enable = [FN_BIT.enable];
  const stop = [FN_BIT.enable, FN_BIT.quickStop];
  it.each([
    { why: "enable set", v: 0x0001, bits: enable, held: true },
    { why: "enable switched off by bit 15", v: 0x8001, bits: enable, held: false },
    { why: "another function", v: 0x0004, bits: enable, held: false },
    { why: "quick stop for a stop", v: 0x1000, bits: stop, held: true },
    { why: "quick stop for an enable", v: 0x1000, bits: enable, held: false },
    { why: "fault reset for a reset", v: 0x0002, bits: [FN_BIT.enable, FN_BIT.faultReset], held: true },
  ])("$why", ({ v, bits, held }) => {
    const got = conflicts(entries, { [0x201101]: v, [0x201102]: 0 }, bits);
    expect(got.map((h) => h.name)).toEqual(held ? ["Din1"] : []);
  });

  it("outputs and unread inputs are no conflict", () => {
    expect(conflicts(entries, { [0x201101]: null, [0x201201]: 1 }, [FN_BIT.enable])).toEqual([]);
  });

  it("clearing takes only the function bits", () => {
    expect(cleared(0x9003, [FN_BIT.enable])).toBe(0x9002);
    expect(cleared(0x1003, [FN_BIT.enable, FN_BIT.quickStop])).toBe(0x0002);
  });
});

describe("simulated states", () => {
  const { entries } = ioEntries(sheet);
  it.each([
    { e: 1, cur: 0b01, on: true, want: { od: 0x201002, value: 0b11 } },
    { e: 0, cur: 0b11, on: false, want: { od: 0x201002, value: 0b10 } },
    { e: 2, cur: 0, on: true, want: { od: 0x20100e, value: 0b1 } },
  ])("pin $e switched $on", ({ e, cur, on, want }) => expect(simulate(entries[e], cur, on)).toEqual(want));
});
