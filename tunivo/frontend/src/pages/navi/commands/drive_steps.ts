// The drive sequences behind the frame's restart, direction and enable
// commands, apart from their dialogs.
import { GetDatCFG, GetOdVal, WriteODVal } from "../../../binding/app";
import type { ACK } from "../../../binding/types";
import { intlFN } from "../../../app/lang";
import { pollUntil } from "../../../services/drive";
import { notifyError, notifySuccess, notifyWarning } from "../../../services/notify";
import { OD } from "../../../services/od";
import { replyMessage } from "../../../services/reply";
import { afterMotorStop, disableStep, enableTook, isEnableInput, isEnabled, isOperational, isReady } from "./decisions";
import { sheetRows } from "../../dat_sheet";

export const SHUTDOWN_OPTION_OD = 0x605b00;
export const BRAKE_FITTED_OD = 0x641017;
export const BRAKE_STATE_OD = 0x201016;
export const DISABLE_WAIT_MS = 3_000;

export async function readInt(no: number, od: number): Promise<number | null> {
  const r = await GetOdVal(no, od).catch(() => null);
  return r && r.ok && typeof r.data === "number" ? r.data : null;
}

async function write(no: number, od: number, value: unknown): Promise<ACK | null> {
  return WriteODVal(no, od, value).catch((e: Error) => ({ ok: false, data: e.message }) as ACK);
}

function showFailure(r: ACK | null): void {
  const m = replyMessage(r?.data);
  notifyError(m === "" ? intlFN("common.fetchFailed") : m);
}

// "方向": refused while the operation is enabled, else 0x607E:00 toggles.
export async function toggleDirection(no: number): Promise<void> {
  const status = await readInt(no, OD.statusWord);
  if (status === null) {
    notifyError(intlFN("common.fetchFailed"));
    return;
  }
  if (isEnabled(status)) {
    notifyWarning(intlFN("frame.direct.disableFirst"));
    return;
  }
  const now = await readInt(no, OD.polarity);
  const r = await write(no, OD.polarity, now === 1 ? 0 : 1);
  if (r?.ok) notifySuccess();
  else showFailure(r);
}

export interface EnableInput {
  name: string;
  od: number;
  value: number;
}

function odOf(v: unknown): number | null {
  if (typeof v === "number") return v;
  if (typeof v === "string" && /^(0x)?[0-9a-f]+$/i.test(v.trim())) return parseInt(v.trim().replace(/^0x/i, ""), 16);
  return null;
}

// The digital inputs configured as "enable".
export async function enableInputs(no: number): Promise<EnableInput[]> {
  const r = await GetDatCFG(no, "IO_Settings").catch(() => null);
  // The sheet comes as columns (head -> values); sheetRows takes either form.
  const rows: any[] = r?.ok ? sheetRows(r.data) : [];
  const out: EnableInput[] = [];
  for (const row of rows) {
    const name = String(row?.Name ?? row?.name ?? "");
    const od = odOf(row?.Index ?? row?.index ?? row?.od);
    if (!name.startsWith("Din") || od === null) continue;
    const value = await readInt(no, od);
    if (value !== null && isEnableInput(value)) out.push({ name, od, value });
  }
  return out;
}

// Clears bit 0 of each input, stopping at the first failed write.
export async function clearEnableInputs(no: number, inputs: EnableInput[]): Promise<boolean> {
  for (const i of inputs) {
    const r = await write(no, i.od, i.value & ~1);
    if (!r?.ok) {
      notifyError(intlFN("fd.opFailed"));
      return false;
    }
  }
  return true;
}

const readyPoll = (no: number) => pollUntil(no, OD.statusWord, (v) => isReady(Number(v)), DISABLE_WAIT_MS);

// The disable sequence; the trial run and the tuning screens stop with it.
export async function disable(no: number): Promise<void> {
  const s = (await readInt(no, SHUTDOWN_OPTION_OD)) ?? 0;
  const k = (await readInt(no, BRAKE_FITTED_OD)) ?? 0;
  const before = await readInt(no, OD.statusWord);
  if (before === null || !isOperational(before)) {
    notifyError(intlFN("frame.disable.failed"));
    return;
  }
  const w = await write(no, OD.enable, 0);
  if (!w?.ok) {
    showFailure(w);
    return;
  }
  let step = disableStep({
    s,
    k,
    status: (await readInt(no, OD.statusWord)) ?? before,
    brake: (await readInt(no, BRAKE_STATE_OD)) ?? 0,
  });
  if (step.kind === "waitMotorThenBrake") {
    notifyWarning(intlFN("frame.disable.waitStop"));
    const stopped = await pollUntil(no, BRAKE_STATE_OD, (v) => (Number(v) & 0x10) === 0, DISABLE_WAIT_MS);
    if (!stopped) {
      notifyError(intlFN("frame.disable.failed"));
      return;
    }
    step = afterMotorStop((await readInt(no, OD.statusWord)) ?? 0);
  }
  switch (step.kind) {
    case "ok":
      notifySuccess(intlFN("frame.disable.ok"));
      return;
    case "failDin":
      notifyError(intlFN("frame.disable.failedDin"));
      return;
    case "waitReady":
      notifyWarning(intlFN(step.message));
      if (await readyPoll(no)) notifySuccess(intlFN("frame.disable.ok"));
      else notifyError(intlFN("frame.disable.failed"));
      return;
  }
}

// "使能" once no input holds the enable: disables an enabled drive, enables
// a ready one.
export async function toggleEnable(no: number): Promise<void> {
  const status = await readInt(no, OD.statusWord);
  if (status === null) {
    notifyError(intlFN("common.fetchFailed"));
    return;
  }
  if (isEnabled(status)) return disable(no);
  if (!isReady(status)) {
    notifyError(intlFN("frame.enable.notReady"));
    return;
  }
  const w = await write(no, OD.enable, 1);
  if (!w?.ok) {
    showFailure(w);
    return;
  }
  const after = await readInt(no, OD.statusWord);
  if (after !== null && enableTook(after)) notifySuccess(intlFN("frame.enable.ok"));
  else notifyError(intlFN("frame.enable.failed"));
}
