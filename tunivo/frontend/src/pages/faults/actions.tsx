// The sequences that bring a drive to a safe state: emergency stop, stop
// reset, fault reset, and the digital inputs that stand in their way.
import { Modal } from "antd";
import { GetDatCFG, GetOdVal, WriteODVal } from "../../binding/app";
import type { ACK } from "../../binding/types";
import { intlFN } from "../../app/lang";
import { pollUntil, writeChecked, COMMAND_LIMIT_MS } from "../../services/drive";
import { notifyError, notifySuccess } from "../../services/notify";
import { replyMessage } from "../../services/reply";
import {
  AFTER_RESET_WORD,
  dinCleared,
  dinConflict,
  FAULT_RESET_WORD,
  ioRows,
  OD_FAULT,
  quickStopActive,
  stopResetPlan,
  stopResetTook,
  switchedOn,
  type DinCheck,
} from "./rules";

export async function readNum(no: number, od: number): Promise<number | null> {
  const r = await GetOdVal(no, od).catch(() => null);
  return r && r.ok && typeof r.data === "number" ? r.data : null;
}

export async function write(no: number, od: number, v: unknown): Promise<ACK> {
  const r = await WriteODVal(no, od, v).catch((e: Error) => ({ ok: false, data: e?.message ?? "" }) as ACK);
  return r ?? ({ ok: false, data: "" } as ACK);
}

function showReply(r: ACK): void {
  const m = replyMessage(r.data);
  notifyError(m === "" ? intlFN("common.fetchFailed") : m);
}

export interface DinInput {
  name: string;
  od: number;
  value: number;
  bits: number[];
}

// The inputs of the sheet "IO_Settings" whose function bits conflict.
export async function dinInputs(no: number, kind: DinCheck): Promise<DinInput[]> {
  const r = await GetDatCFG(no, "IO_Settings").catch(() => null);
  const out: DinInput[] = [];
  for (const { name, od } of ioRows(r?.ok ? r.data : null)) {
    if (!name.startsWith("Din")) continue;
    const value = await readNum(no, od);
    if (value === null) continue;
    const bits = dinConflict(value, kind);
    if (bits.length) out.push({ name, od, value, bits });
  }
  return out;
}

const BIT_TEXT: Record<number, "faults.din.enable" | "faults.din.quickStop" | "faults.din.faultReset"> = {
  0: "faults.din.enable",
  12: "faults.din.quickStop",
  1: "faults.din.faultReset",
};

// The input check; conflicts open their dialog, whose "一键取消" clears the
// bits with the checked writer and carries out the action.
export async function withInputsClear(no: number, kind: DinCheck, title: string, action: () => Promise<void>): Promise<void> {
  const inputs = await dinInputs(no, kind);
  if (inputs.length === 0) return action();
  const t = intlFN;
  Modal.confirm({
    title: `${title} ${t("faults.shared.failed")}`,
    width: 520,
    content: (
      <div data-testid="din-conflict">
        {inputs.map((i) => (
          <div key={i.od}>
            {t("faults.din.input")} {i.name} {i.bits.map((b) => t(BIT_TEXT[b])).join(" ")}
          </div>
        ))}
        <div>{t(kind === "stop" ? "faults.din.stopHint" : "faults.din.resetHint")}</div>
        <div>
          {t("faults.din.attention")}: {t(kind === "stop" ? "faults.din.stopWarn" : "faults.din.resetWarn")}
        </div>
      </div>
    ),
    okText: t("faults.din.clearAll"),
    cancelText: t("faults.shared.close"),
    onOk: async () => {
      const ok = await writeChecked(
        no,
        inputs.map((i) => ({ od: i.od, value: dinCleared(i.value, kind) })),
      );
      if (!ok) return notifyError(t("faults.din.clearFailed"));
      await action();
    },
  });
}

export async function emergencyStop(no: number): Promise<void> {
  const t = intlFN;
  const sts = await readNum(no, OD_FAULT.statusWord);
  if (sts === null || !switchedOn(sts)) return notifyError(t("faults.stop.notEnabled"));
  await withInputsClear(no, "stop", t("faults.stop.stop"), async () => {
    const cw = await readNum(no, OD_FAULT.controlWord);
    if (cw === null) return notifyError(t("faults.stop.readFailed"));
    const w = await write(no, OD_FAULT.controlWord, cw & ~4);
    if (!w.ok) return showReply(w);
    const after = await readNum(no, OD_FAULT.statusWord);
    if (after === null) return notifyError(t("faults.stop.statusFailed"));
    if (quickStopActive(after)) notifySuccess(t("faults.stop.done"));
    else notifyError(t("faults.stop.failed"));
  });
}

export async function stopReset(no: number): Promise<void> {
  const t = intlFN;
  await withInputsClear(no, "stop", t("faults.stop.reset"), async () => {
    const option = await readNum(no, OD_FAULT.quickStopOption);
    if (option === null) return notifyError(t("faults.stop.readFailed"));
    const plan = stopResetPlan(option);
    if (plan === "releaseThen22") {
      const w = await write(no, OD_FAULT.controlWord, 0);
      if (!w.ok) return showReply(w);
      if (!(await pollUntil(no, OD_FAULT.controlWord, (v) => Number(v) === 0, COMMAND_LIMIT_MS)))
        return notifyError(t("faults.stop.releaseTimeout"));
    }
    if (plan !== "none") {
      const w = await write(no, OD_FAULT.controlWord, 22);
      if (!w.ok) return showReply(w);
    }
    const sts = await readNum(no, OD_FAULT.statusWord);
    if (sts === null) return notifyError(t("faults.stop.statusWordFailed"));
    if (stopResetTook(sts)) notifySuccess(t("faults.reset.done"));
    else notifyError(t("faults.stop.resetFailed"));
  });
}

export async function faultReset(no: number): Promise<void> {
  const t = intlFN;
  await withInputsClear(no, "faultReset", t("faults.reset.button"), async () => {
    const w = await write(no, OD_FAULT.controlWord, FAULT_RESET_WORD);
    if (!w.ok) return notifyError(t("faults.reset.failed"));
    const cw = await readNum(no, OD_FAULT.controlWord);
    if (cw !== FAULT_RESET_WORD) return notifyError(t("faults.reset.notTaken"));
    const w2 = await write(no, OD_FAULT.controlWord, AFTER_RESET_WORD);
    if (w2.ok) notifySuccess(t("faults.reset.done"));
    else notifyError(t("faults.reset.failed"));
  });
}
