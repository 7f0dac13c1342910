import { describe, expect, it } from "vitest";
import {
  activeCodes,
  bitNumber,
  bitState,
  canMask,
  codeText,
  dinCleared,
  dinConflict,
  faultLayout,
  findErrorRow,
  historyOd,
  ioRows,
  HISTORY_ODS,
  maskWith,
  newestFirst,
  newestRecord,
  RESTORE_SIGNATURE,
  STORE_SIGNATURE,
  stopResetPlan,
  stopResetTook,
} from "./rules";

describe("fault mask switch", () => {
  it.each([
    { why: "masking bit 0 clears it", mask: 0xffff, bit: 0, active: false, want: 0xfffe },
    { why: "activating bit 3 sets it", mask: 0x0000, bit: 3, active: true, want: 0x0008 },
    // Adding the bit's value to a mask that has it already would carry into
    // bit 4; setting leaves it alone.
    { why: "activating a set bit changes nothing", mask: 0x0008, bit: 3, active: true, want: 0x0008 },
    { why: "masking a clear bit changes nothing", mask: 0x00f0, bit: 2, active: false, want: 0x00f0 },
    { why: "bit 15 without sign trouble", mask: 0x7fff, bit: 15, active: true, want: 0xffff },
  ])("$why", ({ mask, bit, active, want }) => expect(maskWith(mask, bit, active)).toBe(want));

  it.each([
    [1, 4, false],
    [1, 5, false],
    [1, 7, false],
    [1, 10, false],
    [1, 0, true],
    [2, 4, true],
  ] as const)("word %s bit %s can be masked: %s", (w, b, want) => expect(canMask(w, b)).toBe(want));

  it.each([
    ["a masked bit shows masked whatever the status", 0xffff, 0xfffe, 0, "masked"],
    ["an active set bit is an error", 0x0002, 0xffff, 1, "error"],
    ["an active clear bit is fine", 0x0000, 0xffff, 1, "ok"],
  ] as const)("%s", (_w, status, mask, bit, want) => expect(bitState(status, mask, bit)).toBe(want));

  it("numbers a bit by its mask in four digits", () => {
    expect([0, 4, 15].map(bitNumber)).toEqual(["0001", "0010", "8000"]);
  });
});

describe("error history", () => {
  it("addresses the 72 history objects by record and field", () => {
    expect(historyOd(0, "code")).toBe(0x261001);
    expect(historyOd(7, "encoderTemp")).toBe(0x261709);
    expect(new Set(HISTORY_ODS).size).toBe(72);
  });

  it.each([
    ["the largest time", [5, 9, 2], 1],
    ["equal times: the first", [3, 7, 7], 1],
    ["unread times do not count", [null, 4, null], 1],
    ["nothing read", [null, null], null],
  ] as const)("newest record: %s", (_w, times, want) => expect(newestRecord([...times])).toBe(want));

  it("lists newest first, equal time stamps in their order, unread ones last", () => {
    const rs = [
      { id: "a", time: 10 },
      { id: "b", time: null },
      { id: "c", time: 30 },
      { id: "d", time: 10 },
    ];
    expect(newestFirst(rs).map((r) => r.id)).toEqual(["c", "a", "d", "b"]);
  });
});

describe("stop and reset", () => {
  it.each([
    [0, "write22"],
    [2, "write22"],
    [5, "releaseThen22"],
    [18, "releaseThen22"],
    [3, "none"],
    [7, "none"],
  ] as const)("quick stop option %s: %s", (code, want) => expect(stopResetPlan(code)).toBe(want));

  it.each([
    ["ready, no quick stop", 0x0231, true],
    ["bits above 6 do not matter", 0xff31, true],
    ["quick stop still active (bit 5 clear)", 0x0211, false],
    ["still switched on", 0x0233, false],
    ["a fault", 0x0239, false],
    ["switch-on disabled (bit 6)", 0x0261, false],
  ] as const)("stop reset took: %s", (_w, sts, want) => expect(stopResetTook(sts)).toBe(want));
});

describe("digital inputs in the way", () => {
  it.each([
    ["enable blocks a stop", 0x0001, "stop", [0]],
    ["quick stop blocks a stop", 0x1000, "stop", [12]],
    ["fault reset does not block a stop", 0x0002, "stop", []],
    ["fault reset blocks a fault reset", 0x0003, "faultReset", [0, 1]],
    ["bit 15 set: the input does not count", 0x8001, "stop", []],
  ] as const)("%s", (_w, v, kind, want) => expect(dinConflict(v, kind)).toEqual(want));

  it("clears only the conflicting function bits", () => {
    expect(dinCleared(0x1013, "stop")).toBe(0x0012);
    expect(dinCleared(0x1013, "faultReset")).toBe(0x1010);
  });
});

describe("sheet lookups", () => {
  it.each([
    ["V2 in any case", [{ key: "fault_manage", value: "v2" }], "V2"],
    ["V1", [{ key: "FAULT_MANAGE", value: "V1" }], "V1"],
    ["missing: V1", [{ key: "Other", value: "V2" }], "V1"],
    ["unknown value: V1", [{ key: "FAULT_MANAGE", value: "V3" }], "V1"],
    ["no sheet", null, "V1"],
  ])("layout: %s", (_w, cfg, want) => expect(faultLayout(cfg)).toBe(want));

  it("finds a fault by its code without leading zeros", () => {
    const rows = [{ ErrorCode: "0x2310", Description: "short" }, { ErrorCode: "0x7305", Description: "encoder" }];
    expect(codeText(0x0a1)).toBe("0xA1");
    expect(findErrorRow(rows, 0x7305)?.Description).toBe("encoder");
    expect(findErrorRow(rows, 0x1234)).toBeUndefined();
  });

  it("takes the low 16 bits of the active lists and skips empty ones", () => {
    expect(activeCodes([0x00017305, 0, 0x2310, undefined, 0x10000])).toEqual([0x7305, 0x2310]);
  });

  it("spells the restore and store signatures, first character least significant", () => {
    expect(RESTORE_SIGNATURE).toBe(0x64616f6c);
    expect(STORE_SIGNATURE).toBe(0x65766173);
  });
});

describe("the inputs sheet", () => {
  it.each([
    ["columns with text indices", { Name: ["Din1", "Dout1"], Index: ["201101", "201201"] }, [{ name: "Din1", od: 0x201101 }, { name: "Dout1", od: 0x201201 }]],
    // A cell of digits only may come as a number: its digits are still hexadecimal.
    ["columns with numeric indices", { Name: ["Din2"], Index: [201102] }, [{ name: "Din2", od: 0x201102 }]],
    ["rows", [{ Name: "Din3", Index: "0x201103" }], [{ name: "Din3", od: 0x201103 }]],
    ["nothing usable", { Name: ["Din1"], Index: [null] }, []],
  ])("%s", (_w, data, want) => expect(ioRows(data)).toEqual(want));
});
