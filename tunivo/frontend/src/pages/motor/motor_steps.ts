// The motor configuration sequences: switching the configuration mode and
// applying the panel's parameters. They speak to the drive through a port so
// that their order and their stops can be checked without one; every
// sequence stops at its first failed step and then restarts nothing.
import type { MessageId } from "../../app/lang";
import { CLEARED_CODE, CONFIG_MODE, INIT_CONTROL_VALUE, MOTOR_OD, NO_MOTOR } from "./motor_code";

export interface MotorPort {
  // A failed write answers its reply text (may be empty).
  write(od: number, value: number): Promise<{ ok: true } | { ok: false; text: string }>;
  read(od: number): Promise<number | null>;
  // Throw on failure.
  saveMcParams(): Promise<void>;
  saveMcCtl(): Promise<void>;
  reboot(): Promise<void>;
}

export type StepResult = { ok: true } | { ok: false; msg: MessageId; detail?: MessageId; reply?: string };

async function step(port: MotorPort, od: number, value: number, msg: MessageId): Promise<StepResult> {
  const r = await port.write(od, value);
  return r.ok ? { ok: true } : { ok: false, msg, reply: r.text };
}

async function guarded(f: () => Promise<void>, msg: MessageId): Promise<StepResult> {
  try {
    await f();
    return { ok: true };
  } catch (e) {
    return { ok: false, msg, reply: e instanceof Error ? e.message : "" };
  }
}

async function run(steps: (() => Promise<StepResult>)[]): Promise<StepResult> {
  for (const s of steps) {
    const r = await s();
    if (!r.ok) return r;
  }
  return { ok: true };
}

const saveAndRestart = (port: MotorPort): (() => Promise<StepResult>)[] => [
  () => guarded(() => port.saveMcParams(), "cmd.saveMcParamsFailed"),
  () => guarded(() => port.reboot(), "cmd.motorRebootFailed"),
];

// To the motor library: the mode, the chosen code, save and restart.
export function switchToLibrary(port: MotorPort, code: number): Promise<StepResult> {
  return run([
    () => step(port, MOTOR_OD.configMode, CONFIG_MODE.library, "motor.switch.modeFailed"),
    () => step(port, MOTOR_OD.code, code, "motor.switch.libraryWriteFailed"),
    ...saveAndRestart(port),
  ]);
}

// To the encoder: the encoder type when it changed, the mode, the cleared
// code, save and restart; then the motor must have been identified before
// the control parameters are saved and initialised.
export function switchToEncoder(port: MotorPort, encoderType: number, currentType: number | null): Promise<StepResult> {
  return run([
    () =>
      encoderType === currentType
        ? Promise.resolve({ ok: true } as StepResult)
        : step(port, MOTOR_OD.encoderType, encoderType, "motor.switch.encoderTypeFailed"),
    () => step(port, MOTOR_OD.configMode, CONFIG_MODE.encoder, "motor.switch.modeFailed"),
    () => step(port, MOTOR_OD.code, CLEARED_CODE, "motor.switch.clearCodeFailed"),
    ...saveAndRestart(port),
    async () => {
      const m = await port.read(MOTOR_OD.machineType);
      return m === null || m === NO_MOTOR
        ? { ok: false, msg: "motor.switch.noMotor", detail: "motor.switch.checkEncoder" }
        : { ok: true };
    },
    () => guarded(() => port.saveMcCtl(), "cmd.saveMcCtlFailed"),
    ...saveAndRestart(port),
    () => step(port, MOTOR_OD.initControl, INIT_CONTROL_VALUE, "motor.switch.initCtlFailed"),
  ]);
}

export interface ApplyRow {
  od: number;
  // undefined or "": no value in the panel.
  value: number | string | undefined;
}

export interface ApplyFailure {
  od: number;
  // The reply text, or "" when there was no value to write.
  reason: string;
  noValue: boolean;
}

export type ApplyResult = { ok: false; step: StepResult } | { ok: true; failures: ApplyFailure[] };

// Applying a user or library motor: the mode and the code first (a failure
// there ends it), then every parameter in order; parameters that fail or
// have no value are collected and the others are still written.
export async function applyMotor(port: MotorPort, code: number, rows: ApplyRow[]): Promise<ApplyResult> {
  const head = await run([
    () => step(port, MOTOR_OD.configMode, CONFIG_MODE.library, "motor.switch.modeFailed"),
    () => step(port, MOTOR_OD.code, code, "motor.save.codeWriteFailed"),
  ]);
  if (!head.ok) return { ok: false, step: head };
  const failures: ApplyFailure[] = [];
  for (const r of rows) {
    const n = typeof r.value === "string" ? (r.value.trim() === "" ? NaN : Number(r.value)) : r.value ?? NaN;
    if (!Number.isFinite(n)) {
      failures.push({ od: r.od, reason: "", noValue: true });
      continue;
    }
    const w = await port.write(r.od, n);
    if (!w.ok) failures.push({ od: r.od, reason: w.text, noValue: false });
  }
  return { ok: true, failures };
}
