import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

const prog = vi.hoisted(() => ({ rows: null as unknown, reads: [] as number[] }));
vi.mock("../binding/app", () => ({
  GetDatIXs: vi.fn(async () => prog.rows),
  GetOdVal: vi.fn(async (_no: number, od: number) => {
    prog.reads.push(od);
    return { ok: true, data: od & 0xff };
  }),
}));

import { initIntlFN } from "../app/lang";
import { ivStore } from "../store";
import { refreshDat } from "./dat_refresh";
import { setNotifyBackend } from "./notify";

let errors: string[] = [];
beforeAll(async () => {
  await initIntlFN("zh-CN");
});
beforeEach(() => {
  errors = [];
  prog.reads = [];
  ivStore.clear();
  setNotifyBackend({ show: (n) => n.kind === "error" && errors.push(n.description), addMsg: () => undefined });
});

describe("refreshDat", () => {
  it("reads again only the rows whose stored value is not ok", async () => {
    ivStore.apply([
      { ident: "01606c01", ack: { ok: true, data: 9 } },
      { ident: "01606c02", ack: { ok: false, data: "NG_TIMEOUT" } },
    ]);
    prog.rows = { ok: true, data: [{ index: 0x606c01 }, { index: 0x606c02 }, { index: 0x606c03 }] };
    const got = await refreshDat(1, [0x606c01]);
    expect(prog.reads.sort()).toEqual([0x606c02, 0x606c03]);
    expect(got).toEqual({
      [0x606c01]: { ok: true, data: 9 },
      [0x606c02]: { ok: true, data: 2 },
      [0x606c03]: { ok: true, data: 3 },
    });
  });

  it.each([[{ ok: false, data: "NO_CFG" }], [null]])("a failed row read (%j) is told and reads nothing", async (rows) => {
    prog.rows = rows;
    expect(await refreshDat(1, [])).toEqual({});
    expect(errors).toEqual(["获取Dat文件失败"]);
    expect(prog.reads).toEqual([]);
  });
});
