// The drive sequences the trial run and the tuning screens share: the run
// check, enabling over the control word, the ordered start of a move and the
// self-check.
import { Modal } from "antd";
import { GetOdVal, WriteODVal } from "../../binding/app";
import type { ACK } from "../../binding/types";
import { intlFN } from "../../app/lang";
import { notifyError, notifySuccess } from "../../services/notify";
import { replyMessage } from "../../services/reply";
import { isConnected } from "../navi/conn_state";
import { clearEnableInputs, disable, enableInputs, type EnableInput } from "../navi/commands/drive_steps";

export const TOD = {
  controlWord: 0x604000,
  statusWord: 0x604100,
  opMode: 0x606000,
  position: 0x606300,
  shownPosition: 0x606400,
  target: 0x607a00,
  speed: 0x608100,
  acc: 0x608300,
  dec: 0x608400,
  currentLimit: 0x607300,
  unitMode: 0x609103,
  incPerRev: 0x641003,
  pulsePerRev: 0x250813,
  end: 0x231001,
  start: 0x231002,
  reversal: 0x231003,
  pause: 0x231004,
  loadType: 0x306001,
  tuneCmd: 0x306002,
  tuneFlags: 0x306003,
  stiffOpts: 0x306004,
  stiffness: 0x306005,
  stiffFine: 0x306006,
  tuneOpts: 0x306007,
  tunedInertia: 0x306009,
  inertia: 0x306012,
  selfTest: 0x306024,
  gainMode: 0x306026,
  notch1: 0x306701,
  notch1Freq: 0x306702,
  notch2: 0x306705,
  notch2Freq: 0x306706,
  motorLoad: 0x2ff010,
  driveLoad: 0x2ff011,
} as const;

export const ENABLE_WORD = 47;
export const RUN_WORD = 4159;
export const RELEASE_WORD = 6;
export const POSITION_MODE = 1;
export const REVERSAL_RUN = 4;

const low = (s: number) => s & 0x7f;
export const isOn = (s: number | null | undefined) => typeof s === "number" && (s & 0x06) === 0x06;
export const switchedOn = (s: number | null | undefined) => typeof s === "number" && (s & 0x02) === 0x02;
export const readyForEnable = (s: number) => low(s) === 0x21 || low(s) === 0x31;
export const enableTook = (s: number) => [0x23, 0x33, 0x27, 0x37].includes(low(s));

export async function readNum(no: number, od: number): Promise<number | null> {
  const r = await GetOdVal(no, od).catch(() => null);
  return r && r.ok && typeof r.data === "number" ? r.data : null;
}

export async function write(no: number, od: number, v: unknown): Promise<ACK> {
  const r = await WriteODVal(no, od, v).catch((e: Error) => ({ ok: false, data: e?.message ?? "" }) as ACK);
  return r ?? ({ ok: false, data: "" } as ACK);
}

export function showReply(r: ACK | null | undefined, text?: string): void {
  if (text) return notifyError(text);
  const m = replyMessage(r?.data);
  notifyError(m === "" ? intlFN("common.fetchFailed") : m);
}

// Writes in order and stops at the first refusal, shown.
export async function writeInOrder(no: number, list: [number, unknown][]): Promise<boolean> {
  for (const [od, v] of list) {
    const r = await write(no, od, v);
    if (!r.ok) {
      showReply(r);
      return false;
    }
  }
  return true;
}

// Motion needs a live link.
export function online(): boolean {
  const live = isConnected();
  if (!live) notifyError(intlFN("tuning.conn.failed"));
  return live;
}

export interface RunCheck {
  ok: boolean;
  inputs: EnableInput[];
  enabled: boolean;
}

// The enable inputs, then the status word.
export async function runCheck(no: number): Promise<RunCheck | null> {
  const inputs = await enableInputs(no);
  const sts = await readNum(no, TOD.statusWord);
  if (sts === null) {
    notifyError(intlFN("tuning.enable.statusReadFailed"));
    return null;
  }
  return { ok: inputs.length === 0, inputs, enabled: isOn(sts) };
}

// The conflict dialog of the enable inputs; "一键取消" clears them and goes on.
export function inputConflict(no: number, inputs: EnableInput[], then: () => unknown): void {
  const t = intlFN;
  Modal.confirm({
    title: t("faults.stop.stop"),
    content: inputs.map((i) => `${t("faults.din.input")} ${i.name} ${t("faults.din.enable")}`).join("\n"),
    okText: t("faults.din.clearAll"),
    cancelText: t("faults.shared.close"),
    onOk: async () => {
      if (await clearEnableInputs(no, inputs)) await then();
    },
  });
}

// The run check and then the action; conflicting inputs ask first.
export async function checked(no: number, action: (c: RunCheck) => unknown): Promise<void> {
  if (!online()) return;
  const c = await runCheck(no);
  if (!c) return;
  if (!c.ok) {
    inputConflict(no, c.inputs, async () => {
      const again = await runCheck(no);
      if (again) await action(again);
    });
    return;
  }
  await action(c);
}

export { disable };

// Enabling over the control word; an enabled drive is disabled instead.
export async function enableByControlWord(no: number): Promise<boolean> {
  const sts = await readNum(no, TOD.statusWord);
  if (sts === null) {
    notifyError(intlFN("tuning.enable.statusReadFailed"));
    return false;
  }
  if (isOn(sts)) {
    await disable(no);
    return false;
  }
  if (!readyForEnable(sts)) {
    notifyError(intlFN("tuning.enable.notReady"));
    return false;
  }
  const w = await write(no, TOD.controlWord, ENABLE_WORD);
  if (!w.ok) {
    showReply(w);
    return false;
  }
  const after = await readNum(no, TOD.statusWord);
  if (after !== null && enableTook(after)) {
    notifySuccess(intlFN("tuning.enable.ok"));
    return true;
  }
  notifyError(intlFN("tuning.enable.failed"));
  return false;
}

// The mode-change confirmation; resolves with the "不再提示" choice, or
// null when cancelled. The offline wizard words it as a change of its run way.
export function confirmModeChange(currentMode: number | null, modeLabel: string, wizard = false): Promise<{ noConfirm: boolean } | null> {
  const t = intlFN;
  let noConfirm = false;
  const current = `${currentMode ?? "-"}:${modeLabel}`;
  return new Promise((resolve) => {
    Modal.confirm({
      title: t(wizard ? "tuning.mode.changeTitle" : "tuning.mode.riskTitle"),
      content: (
        <div data-testid="mode-change">
          {wizard ? (
            <div>
              {t("tuning.mode.label")} {current} -&gt; {t("tuning.mode.position")}
            </div>
          ) : (
            <>
              <div>
                {t("tuning.mode.current")}
                {current}
              </div>
              <div>
                {t("tuning.mode.target")}
                {t("tuning.mode.position")}
              </div>
            </>
          )}
          <div>{t(wizard ? "tuning.mode.changeNote" : "tuning.mode.note")}</div>
          <label>
            <input type="checkbox" onChange={(e) => (noConfirm = e.target.checked)} /> {t("common.notAgain")}
          </label>
        </div>
      ),
      okText: t(wizard ? "tuning.action.ok" : "tuning.action.confirm"),
      cancelText: t("tuning.action.cancel"),
      onOk: () => resolve({ noConfirm }),
      onCancel: () => resolve(null),
    });
  });
}

// The self-check: position mode and the control word of an enabled run.
export const selfCheckPasses = (mode: unknown, cw: unknown, tuneCmd?: unknown): boolean =>
  Number(mode) === POSITION_MODE &&
  (Number(cw) === ENABLE_WORD || Number(cw) === RUN_WORD) &&
  (tuneCmd === undefined || Number(tuneCmd) === 1);
