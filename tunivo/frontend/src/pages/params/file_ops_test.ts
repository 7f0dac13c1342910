import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

const calls: { name: string; args: unknown[] }[] = [];
let readValue: () => unknown = () => 0;
let writeOk = true;
vi.mock("../../binding/app", () => ({
  WriteODVal: vi.fn(async (...args: unknown[]) => (calls.push({ name: "WriteODVal", args }), writeOk ? { ok: true, data: null } : { ok: false, data: "0x08000020" })),
  GetOdVal: vi.fn(async (...args: unknown[]) => (calls.push({ name: "GetOdVal", args }), { ok: true, data: readValue() })),
  GetDatIXs: vi.fn(async (...args: unknown[]) => (calls.push({ name: "GetDatIXs", args }), { ok: true, data: [{ index: 0x200101, ris: ["609201"] }] })),
  SaveFile: vi.fn(async (...args: unknown[]) => (calls.push({ name: "SaveFile", args }), { ok: true, data: "/x" })),
  OpenFile: vi.fn(async () => ({ ok: true, data: "{not json", data_: "/x.tnparam" })),
}));

import { initIntlFN } from "../../app/lang";
import { setNotifyBackend } from "../../services/notify";
import { clearIVs, ivStore } from "../../store";
import { chooseParamFile, exportFile, STORE_OBJECT, STORE_SIGNATURE, storeToEeprom } from "./file_ops";

// Conditions are awaited generously: a loaded machine is slow, a fault never passes.
const WAIT = { timeout: 10_000 };

const notices: string[] = [];
beforeAll(async () => {
  await initIntlFN("zh-CN");
  setNotifyBackend({ show: (n) => notices.push(String(n.description)), addMsg: () => undefined });
});
beforeEach(() => {
  calls.length = 0;
  notices.length = 0;
  writeOk = true;
  readValue = () => 0;
  clearIVs();
});

const names = () => calls.map((c) => c.name);

describe("storing to EEPROM", () => {
  it("writes the signature, then polls until the object reads 1", async () => {
    let n = 0;
    readValue = () => (++n < 3 ? 0 : 1);
    expect(await storeToEeprom(1, () => false, async () => undefined)).toBe(true);
    expect(calls[0]).toEqual({ name: "WriteODVal", args: [1, STORE_OBJECT, STORE_SIGNATURE] });
    expect(names().filter((x) => x === "GetOdVal")).toHaveLength(3);
  });

  it("stops polling when its dialog closes", async () => {
    let closed = false;
    readValue = () => 0;
    const done = storeToEeprom(1, () => closed, async () => undefined);
    await vi.waitFor(() => expect(names().filter((x) => x === "GetOdVal").length).toBeGreaterThan(1), WAIT);
    closed = true;
    expect(await done).toBe(false);
    const reads = names().filter((x) => x === "GetOdVal").length;
    await new Promise((r) => setTimeout(r, 350));
    expect(names().filter((x) => x === "GetOdVal")).toHaveLength(reads);
  });

  it("tells a refused store and polls nothing", async () => {
    writeOk = false;
    expect(await storeToEeprom(1, () => false, async () => undefined)).toBe(false);
    expect(names()).toEqual(["WriteODVal"]);
    expect(notices[0]).toMatch(/^存储失败/);
  });
});

describe("export", () => {
  const identity = () =>
    ivStore.apply([
      { ident: "01100800", ack: { ok: true, data: "TD3-2R8" } },
      { ident: "01100a00", ack: { ok: true, data: "1.12.0.2" } },
    ]);

  it("makes an index file without values, rows or reads, under its own extension", async () => {
    identity();
    await exportFile(1, "1.12.0.2", [{ index: 0x200101, ix_name: "a", val: 5 }], "index", new Date(2026, 0, 1));
    expect(names()).toEqual(["SaveFile"]);
    const [contents, opts] = calls[0].args as [Record<string, string>, Record<string, unknown>];
    const f = JSON.parse(contents[""]);
    expect(f.data).toEqual([{ index: 0x200101, ix_name: "a" }]);
    expect(f.ixs).toBeUndefined();
    expect(f.deeps).toBeUndefined();
    expect(opts).toMatchObject({ Title: "导出索引", DefaultFilename: "data", Filters: [{ DisplayName: "索引文件", Pattern: "*.tnidx" }] });
  });

  it("reads the rows' dependencies into a parameter file", async () => {
    identity();
    readValue = () => 7;
    await exportFile(1, "d", [{ index: 0x200101, ix_name: "a", val: 5 }], "preset");
    expect(names()).toEqual(["GetDatIXs", "GetOdVal", "SaveFile"]);
    const f = JSON.parse((calls[2].args[0] as Record<string, string>)[""]);
    expect(f.deeps).toEqual({ [String(0x609201)]: 7 });
    expect(f.data[0].val).toBe(5);
  });

  it("writes nothing without the drive's model", async () => {
    expect(await exportFile(1, "d", [], "preset")).toBeNull();
    expect(names()).toEqual([]);
    expect(notices).toEqual(["驱动器型号获取失败"]);
  });
});

it("refuses a file that is not a parameter file, with the parse message", async () => {
  expect(await chooseParamFile("t")).toBeNull();
  expect(notices).toEqual(["文件解析失败，请选择一个有效的 JSON 文件"]);
});
