import { describe, expect, it } from "vitest";
import { getIV } from "../../store";
import { identOf } from "../../services/ident";
import { applyBatch, batchValues } from "./refresh";

// A batch read's end as the program sends it: OD keys in decimal.
const end = {
  [String(0x609101)]: { ok: true, data: 6 },
  [String(0x609102)]: { ok: false, data: "0x06020000" },
  [String(0x100800)]: { ok: true, data: "TD3-2R8" },
};

describe("batch read results", () => {
  it("gives the ok values by OD key", () => {
    expect(batchValues(end)).toEqual({ [0x609101]: 6, [0x100800]: "TD3-2R8" });
    expect(batchValues(undefined)).toEqual({});
  });

  it("puts each reply under its device's ident", () => {
    applyBatch(3, end);
    expect(getIV(identOf(3, 0x609101))).toEqual({ ok: true, data: 6 });
    expect(getIV(identOf(3, 0x609102))).toEqual({ ok: false, data: "0x06020000" });
    expect(getIV(identOf(4, 0x609101))).toBeUndefined();
  });
});
