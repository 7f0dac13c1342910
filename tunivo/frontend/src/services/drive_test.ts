import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { initIntlFN } from "../app/lang";
import type { ACK } from "../binding/types";

// The drive as the binding sees it: reads answer from scripts per object,
// writes are recorded and answered by a rule.
const drive = vi.hoisted(() => ({
  reads: new Map<number, (n: number) => ACK | null>(),
  readCount: new Map<number, number>(),
  writes: [] as [number, number, unknown][],
  writeAnswer: (_od: number, _v: unknown): ACK | null => ({ ok: true, data: null }),
}));

vi.mock("../binding/app", () => ({
  GetOdVal: vi.fn(async (_no: number, od: number) => {
    const n = drive.readCount.get(od) ?? 0;
    drive.readCount.set(od, n + 1);
    const f = drive.reads.get(od);
    return f ? f(n) : { ok: false, data: "NO_IX" };
  }),
  WriteODVal: vi.fn(async (no: number, od: number, v: unknown) => {
    drive.writes.push([no, od, v]);
    return drive.writeAnswer(od, v);
  }),
}));

import { pollUntil, reboot, saveMcCtl, saveMcParams, setDialogBackend, TimedPoller, writeChecked, writeOrdered } from "./drive";
import { setNotifyBackend } from "./notify";

const ok = (data: unknown): ACK => ({ ok: true, data });
const ng = (data: string): ACK => ({ ok: false, data });

let dialogs: string[] = [];
let errors: string[] = [];

beforeEach(async () => {
  await initIntlFN("zh-CN");
  vi.useFakeTimers();
  drive.reads.clear();
  drive.readCount.clear();
  drive.writes = [];
  drive.writeAnswer = () => ok(null);
  dialogs = [];
  errors = [];
  setDialogBackend({ warn: (t, c) => dialogs.push(`${t}/${c}`) });
  setNotifyBackend({ show: (n) => n.kind === "error" && errors.push(n.description), addMsg: () => undefined });
});
afterEach(() => vi.useRealTimers());

// Runs p to its end on fake time; answers how it ended and the elapsed time.
async function settle<T>(p: Promise<T>): Promise<{ value?: T; error?: string; ms: number }> {
  const start = Date.now();
  let out: { value?: T; error?: string } | undefined;
  p.then(
    (value) => (out = { value }),
    (e: Error) => (out = { error: e.message }),
  );
  while (!out) await vi.advanceTimersByTimeAsync(50);
  return { ...out, ms: Date.now() - start };
}

describe("pollUntil", () => {
  it("ends true once the test holds, reading at each interval", async () => {
    drive.reads.set(0x604100, (n) => ok(n < 3 ? 1 : 0));
    const r = await settle(pollUntil(1, 0x604100, (v) => v === 0, 5000));
    expect(r.value).toBe(true);
    expect(drive.readCount.get(0x604100)).toBe(4);
  });

  it("ends false when the limit passes; failed replies never satisfy the test", async () => {
    drive.reads.set(0x604100, () => ng("0"));
    const r = await settle(pollUntil(1, 0x604100, () => true, 1000));
    expect(r.value).toBe(false);
    expect(r.ms).toBeLessThanOrEqual(1100);
  });

  it("a timed poll shows the time-out unless told not to, and a cleared poll ends quietly", async () => {
    drive.reads.set(0x604100, () => ok(1));
    const p = new TimedPoller();
    expect((await settle(p.poll(1, 0x604100, (v) => v === 0, { timeout: 500 }))).value).toBe(false);
    expect(errors).toEqual(["操作超时:500ms"]);
    expect((await settle(p.poll(1, 0x604100, (v) => v === 0, { timeout: 500, showTimeoutErr: false }))).value).toBe(false);
    const pending = settle(p.poll(1, 0x604100, (v) => v === 0, { timeout: 5000 }));
    p.clear();
    expect((await pending).value).toBe(false);
    expect(errors).toHaveLength(1);
  });
});

describe("writes", () => {
  it("the ordered writer writes in ascending OD key and keeps each reply", async () => {
    drive.writeAnswer = (od) => (od === 0x607e00 ? ng("0x06010002") : ok(null));
    const r = await settle(writeOrdered(2, { [0x607e00]: 1, [0x200101]: 5, [0x100b00]: 3 }));
    expect(drive.writes.map((w) => w[1])).toEqual([0x100b00, 0x200101, 0x607e00]);
    expect(r.value!.map((x) => [x.od, x.reply?.ok])).toEqual([
      [0x100b00, true],
      [0x200101, true],
      [0x607e00, false],
    ]);
  });

  it("the checked writer stops at the first failure and names it", async () => {
    drive.writeAnswer = (od) => (od === 0x200102 ? ng("0x06090031") : ok(null));
    const steps: [number, number][] = [];
    const list = [
      { od: 0x200101, value: 1 },
      { od: 0x200102, value: 2 },
      { od: 0x200103, value: 3 },
    ];
    const r = await settle(writeChecked(1, list, { [0x200102]: "速度" }, (c, i) => steps.push([c, i])));
    expect(r.value).toBe(false);
    expect(drive.writes.map((w) => w[1])).toEqual([0x200101, 0x200102]);
    expect(steps).toEqual([
      [3, 0],
      [3, 1],
    ]);
    expect(errors).toEqual([`速度(${0x200102}):数值超出上限`]);

    drive.writeAnswer = () => ng("NG_TIMEOUT");
    await settle(writeChecked(1, [{ od: 0x200109, value: 0 }]));
    expect(errors[1]).toBe(`写入失败(${0x200109}):响应超时`);
  });
});

describe("reboot", () => {
  it("writes the program's restart value and waits for bit 9 to clear", async () => {
    drive.reads.set(0x301007, (n) => ok(n < 2 ? 0x200 | 0x11 : 0x11));
    const r = await settle(reboot(3));
    expect(r.error).toBeUndefined();
    expect(drive.writes).toEqual([[3, 0x2fff00, 0x5a5a]]);
    expect(dialogs).toEqual([]);
  });

  it.each([
    ["a refused write fails with its text", () => ng("NG_TIMEOUT"), () => ok(0), "NG_TIMEOUT", 0],
    ["a drive that stays busy fails after 6 s", () => ok(null), () => ok(0x200), "电机重启失败", 6000],
  ])("%s", async (_n, write, read, want, atLeast) => {
    drive.writeAnswer = write;
    drive.reads.set(0x301007, read);
    const r = await settle(reboot(1));
    expect(r.error).toBe(want);
    expect(r.ms).toBeGreaterThanOrEqual(atLeast - 100);
    expect(r.ms).toBeLessThanOrEqual(atLeast + 100);
    expect(dialogs).toEqual(["提示/重启失败"]);
  });
});

describe("saves", () => {
  it.each([
    ["saveMcCtl", saveMcCtl, 0x2ff001],
    ["saveMcParams", saveMcParams, 0x2ff003],
  ] as const)("%s: EEPROM idle, write 1, wait until it reads 0", async (_n, save, od) => {
    drive.reads.set(0x30101d, (n) => ok(n < 2 ? 1 : 0));
    drive.reads.set(od, (n) => ok(n < 3 ? 1 : 0));
    const r = await settle(save(1));
    expect(r.error).toBeUndefined();
    expect(drive.writes).toEqual([[1, od, 1]]);
  });

  it.each(["NO_IX", "0x06020000", "0x06090011", "DISCONNECTED"])(
    "an EEPROM state answered %s is waited out for 1 s",
    async (text) => {
      drive.reads.set(0x30101d, () => ng(text));
      drive.reads.set(0x2ff001, () => ok(0));
      const r = await settle(saveMcCtl(1));
      expect(r.error).toBeUndefined();
      expect(r.ms).toBeGreaterThanOrEqual(1000);
      expect(drive.readCount.get(0x30101d)).toBe(1);
    },
  );

  it("a busy EEPROM fails after 3 s without writing", async () => {
    drive.reads.set(0x30101d, () => ok(2));
    const r = await settle(saveMcCtl(1));
    expect(r.error).toBe("EEprom检查失败");
    expect(errors).toEqual(["EEprom检查失败"]);
    expect(drive.writes).toEqual([]);
    expect(r.ms).toBeLessThanOrEqual(3100);
  });

  it.each([
    ["a refused write", () => ng("0x06010002"), () => ok(0), "0x06010002"],
    ["a save that never ends", () => ok(null), () => ok(1), "电机参数储存失败"],
  ])("%s fails the save", async (_n, write, read, want) => {
    drive.reads.set(0x30101d, () => ok(0));
    drive.writeAnswer = write;
    drive.reads.set(0x2ff003, read);
    const r = await settle(saveMcParams(1, 2000));
    expect(r.error).toBe(want);
  });
});
