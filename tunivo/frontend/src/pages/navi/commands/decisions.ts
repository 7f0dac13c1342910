// The pure decisions behind the frame's commands: what a disable does next,
// whether a direction change or an enable may go ahead, which inputs hold the
// enable, the station number's checks and the serial number's pieces.
import type { MessageId } from "../../../app/lang";
import { OD } from "../../../services/od";

const state = (status: number) => status & 0x7f;
export const isReady = (status: number) => state(status) === 0x21 || state(status) === 0x31;
export const isEnabled = (status: number) => (status & 0x06) === 0x06;
export const isOperational = (status: number) => state(status) === 0x27 || state(status) === 0x37;
// After the enable write: switched on or operation enabled.
export const enableTook = (status: number) => [0x23, 0x33, 0x27, 0x37].includes(state(status));

// A digital input configured as "enable": bit 0 set, bit 15 clear.
export const isEnableInput = (value: number) => (value & 0x1) === 1 && (value & 0x8000) === 0;

// What a disable does once 0 went to the enable object: s is the shutdown
// option (0x605B:00), k the brake (0x6410:17), status the status word read
// after the write and brake the brake and input status (0x2010:16).
export type DisableStep =
  | { kind: "ok" }
  | { kind: "failDin" }
  // Tell the message, then poll the status word until ready.
  | { kind: "waitReady"; message: "frame.disable.waitStop" | "frame.disable.waitBrake" }
  // Tell "wait for the motor", poll until brake bit 4 is 0, then decide again
  // with afterMotorStop.
  | { kind: "waitMotorThenBrake" };

export function disableStep(f: { s: number; k: number; status: number; brake: number }): DisableStep {
  const ready = isReady(f.status);
  const stopDelay = f.s !== 0;
  const brake = f.k === 1;
  const din = (f.status & 0x400) !== 0;
  const turning = (f.brake & 0x10) !== 0;
  if (!stopDelay && !brake) return ready ? { kind: "ok" } : { kind: "failDin" };
  if (stopDelay && !brake) {
    if (din) return { kind: "failDin" };
    return ready ? { kind: "ok" } : { kind: "waitReady", message: "frame.disable.waitStop" };
  }
  if (!stopDelay && brake) {
    if (turning) return { kind: "failDin" };
    return ready ? { kind: "ok" } : { kind: "waitReady", message: "frame.disable.waitBrake" };
  }
  if (din) return { kind: "failDin" };
  if (turning) return { kind: "waitMotorThenBrake" };
  return ready ? { kind: "ok" } : { kind: "waitReady", message: "frame.disable.waitBrake" };
}

// Once the motor stopped (s ≠ 0, k = 1): ready, or wait for the brake.
export function afterMotorStop(status: number): DisableStep {
  return isReady(status) ? { kind: "ok" } : { kind: "waitReady", message: "frame.disable.waitBrake" };
}

export const MAX_STATION_NO = 126;

// The new station number's check; null when it may be used.
export function stationError(text: string, current: number | null | undefined): MessageId | null {
  const t = text.trim();
  if (t === "") return "fd.station.required";
  if (!/^-?\d+$/.test(t)) return "frame.station.notNumber";
  const n = Number(t);
  if (current !== null && current !== undefined && n === Number(current)) return "frame.station.unchanged";
  if (n < 0) return "frame.station.min";
  if (n > MAX_STATION_NO) return "frame.station.max";
  return null;
}

export const SERIAL_LENGTHS = [18, 24] as const;

// The serial-number form's check before anything is written; the password
// itself is checked by the program.
export function serialFormError(password: string, serial: string): MessageId | null {
  if (password === "") return "frame.sn.passwordRequired";
  if (serial === "") return "frame.sn.snRequired";
  if (!(SERIAL_LENGTHS as readonly number[]).includes(serial.length)) return "frame.sn.snLength";
  return null;
}

// Pieces of four characters (the last may be shorter), each as a number of
// its character codes, least significant first.
export function serialPieces(serial: string): number[] {
  const out: number[] = [];
  for (let i = 0; i < serial.length; i += 4) {
    let v = 0;
    const piece = serial.slice(i, i + 4);
    for (let j = piece.length - 1; j >= 0; j--) v = v * 256 + (piece.charCodeAt(j) & 0xff);
    out.push(v);
  }
  return out;
}

export const SERIAL_PIECE_ODS: Record<number, readonly number[]> = {
  18: [0x300006, 0x300007, 0x300008, 0x300009, 0x30000a],
  24: [0x300006, 0x300007, 0x300008, 0x300009, 0x300018, 0x300019],
};

// The writes of a serial number, piece 0 first; empty for a wrong length.
export function serialWrites(serial: string): { od: number; value: number }[] {
  const ods = SERIAL_PIECE_ODS[serial.length];
  if (!ods) return [];
  return serialPieces(serial).map((value, i) => ({ od: ods[i], value }));
}

export const PASSWORD_OD = 0x2ffe00;
export const SAVE_SERIAL_OD = 0x2ff002;
export const DEVICE_IDENTITY_ODS = [OD.deviceName, OD.hardwareSerial] as const;

// Whether the connected drive is another than the project's first device.
export function mismatch(
  project: { name?: string; sn?: string } | undefined,
  name: unknown,
  sn: unknown,
): boolean {
  if (!project) return false;
  if (typeof name !== "string" || typeof sn !== "string") return false;
  return (project.name ?? "") !== name || (project.sn ?? "") !== sn;
}
