// Shared drive sequences: polls, ordered and checked writes, restart and the
// two saves to the drive's EEPROM.
import { GetOdVal, WriteODVal } from "../binding/app";
import type { ACK } from "../binding/types";
import { intlFN } from "../app/lang";
import { RESTART_VALUE } from "../env";
import { OD } from "./od";
import { isAbsentReply, replyMessage } from "./reply";
import { notifyError } from "./notify";
import { bit } from "./values";

export const POLL_INTERVAL_MS = 100;
export const COMMAND_LIMIT_MS = 10_000;
const REBOOT_POLL_MS = 6_000;
const EEPROM_POLL_MS = 3_000;
const EEPROM_ABSENT_WAIT_MS = 1_000;

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

// Reads the object until test holds for an ok reply's data (true) or the
// limit has passed (false); no limit polls until the test holds.
export async function pollUntil(
  no: number,
  od: number,
  test: (data: any) => boolean,
  limitMs?: number,
  intervalMs = POLL_INTERVAL_MS,
  cancelled: () => boolean = () => false,
): Promise<boolean> {
  const end = limitMs === undefined ? Infinity : Date.now() + limitMs;
  for (;;) {
    if (cancelled()) return false;
    const r = await GetOdVal(no, od).catch(() => null);
    if (r && r.ok && test(r.data)) return true;
    if (Date.now() + intervalMs > end || cancelled()) return false;
    await sleep(intervalMs);
  }
}

// A poll with one pending timer, cleared when its screen leaves.
export class TimedPoller {
  private generation = 0;

  async poll(
    no: number,
    od: number,
    test: (data: any) => boolean,
    opts: { timeout?: number; interval?: number; showTimeoutErr?: boolean } = {},
  ): Promise<boolean> {
    const gen = ++this.generation;
    const { timeout, interval = POLL_INTERVAL_MS, showTimeoutErr = true } = opts;
    const ok = await pollUntil(no, od, test, timeout, interval, () => gen !== this.generation);
    if (!ok && gen === this.generation && showTimeoutErr && timeout !== undefined) {
      notifyError(`${intlFN("poll.timeout")}:${timeout}${intlFN("common.timeoutUnit")}`);
    }
    return ok;
  }

  // Stops the poll in progress; it resolves false.
  clear(): void {
    this.generation++;
  }
}

export interface WriteResult {
  od: number;
  reply: ACK | null;
}

// Writes one after another in ascending OD key.
export async function writeOrdered(no: number, values: Record<number, unknown> | Map<number, unknown>): Promise<WriteResult[]> {
  const entries: [number, unknown][] =
    values instanceof Map ? [...values.entries()] : Object.entries(values).map(([k, v]) => [Number(k), v]);
  entries.sort((a, b) => a[0] - b[0]);
  const out: WriteResult[] = [];
  for (const [od, v] of entries) out.push({ od, reply: await WriteODVal(no, od, v).catch(() => null) });
  return out;
}

function shortText(text: unknown): string {
  const m = replyMessage(text);
  return Array.isArray(m) ? m[0] : m;
}

// Writes in list order and stops at the first failure, telling the user which
// object failed and why; true when every write succeeded.
export async function writeChecked(
  no: number,
  list: { od: number; value: unknown }[],
  names: Record<number, string> = {},
  progress?: (count: number, position: number) => void,
): Promise<boolean> {
  for (let i = 0; i < list.length; i++) {
    progress?.(list.length, i);
    const { od, value } = list[i];
    const r = await WriteODVal(no, od, value).catch((e: Error) => ({ ok: false, data: e.message }) as ACK);
    if (!r || !r.ok) {
      const name = names[od] || intlFN("write.failed");
      notifyError(`${name}(${od}):${shortText(r ? r.data : "")}`);
      return false;
    }
  }
  return true;
}

export class DriveCommandError extends Error {}

interface DialogBackend {
  warn(title: string, content: string): void;
}
let dialogs: DialogBackend = { warn: () => undefined };
export function setDialogBackend(d: DialogBackend): void {
  dialogs = d;
}

function failureText(r: ACK | null | undefined, fallback: string): string {
  return r && !r.ok && typeof r.data === "string" && r.data ? r.data : fallback;
}

// Restarts the drive: the restart value to 0x2FFF:00, then waits until bit 9
// of 0x3010:07 reads 0.
export async function reboot(no: number): Promise<void> {
  const r = await WriteODVal(no, OD.command, RESTART_VALUE).catch(() => null);
  let ok = !!r && r.ok;
  if (ok) ok = await pollUntil(no, OD.restartState, (v) => bit(Number(v), 9) === 0, REBOOT_POLL_MS);
  if (!ok) {
    dialogs.warn(intlFN("common.tip"), intlFN("cmd.rebootFailed"));
    throw new DriveCommandError(failureText(r, intlFN("cmd.motorRebootFailed")));
  }
}

const sleepMs = (ms: number) => sleep(ms);

// The drive's EEPROM must be idle before a save: 0x3010:1D reads 0. A drive
// without that object gets a second instead.
export async function eepromCheck(no: number): Promise<void> {
  const r = await GetOdVal(no, OD.eepromState).catch(() => null);
  if (r && !r.ok && isAbsentReply(r.data)) {
    await sleepMs(EEPROM_ABSENT_WAIT_MS);
    return;
  }
  if (!(await pollUntil(no, OD.eepromState, (v) => Number(v) === 0, EEPROM_POLL_MS))) {
    const text = intlFN("cmd.eepromCheckFailed");
    notifyError(text);
    throw new DriveCommandError(text);
  }
}

async function saveTo(no: number, od: number, failText: string, limitMs: number): Promise<void> {
  await eepromCheck(no);
  const r = await WriteODVal(no, od, 1).catch(() => null);
  let ok = !!r && r.ok;
  if (ok) ok = await pollUntil(no, od, (v) => Number(v) === 0, limitMs);
  if (!ok) throw new DriveCommandError(failureText(r, failText));
}

// Stores the control parameters (1 to 0x2FF0:01 until it reads 0).
export function saveMcCtl(no: number, limitMs = COMMAND_LIMIT_MS): Promise<void> {
  return saveTo(no, OD.saveControl, intlFN("cmd.saveMcCtlFailed"), limitMs);
}

// Stores the motor parameters (1 to 0x2FF0:03 until it reads 0).
export function saveMcParams(no: number, limitMs = COMMAND_LIMIT_MS): Promise<void> {
  return saveTo(no, OD.saveMotor, intlFN("cmd.saveMcParamsFailed"), limitMs);
}
