import { describe, expect, it, vi } from "vitest";

// The drive's side: the I/O sheet as the program hands it (columns), and the
// inputs' function values.
const drive = vi.hoisted(() => ({
  sheet: null as unknown,
  values: new Map<number, number>(),
}));
vi.mock("../../../binding/app", () => ({
  GetDatCFG: async () => ({ ok: true, data: drive.sheet }),
  GetOdVal: async (_no: number, od: number) => ({ ok: true, data: drive.values.get(od) ?? 0 }),
  WriteODVal: async () => ({ ok: true, data: null }),
}));

import { enableInputs } from "./drive_steps";

describe("enableInputs", () => {
  it("finds the inputs holding the enable in either form of the sheet", async () => {
    drive.values = new Map([
      [0x201101, 0x0001],
      [0x201102, 0x0010],
      [0x201103, 0x0021],
    ]);
    const columns = { Name: ["Din1", "Din2", "Din3", "Dout1"], Index: ["201101", "201102", "201103", "201201"] };
    const rows = columns.Name.map((Name, i) => ({ Name, Index: columns.Index[i] }));
    for (const sheet of [columns, rows]) {
      drive.sheet = sheet;
      const found = await enableInputs(1);
      expect(found.map((i) => i.name)).toEqual(["Din1", "Din3"]);
    }
  });
});
