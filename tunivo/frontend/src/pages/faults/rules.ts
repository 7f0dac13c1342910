// The decisions of the stop, reset and fault screens, apart from the drive.
import { textToNumber } from "../../services/values";

export const OD_FAULT = {
  controlWord: 0x604000,
  statusWord: 0x604100,
  quickStopOption: 0x605a00,
  errorCode: 0x603f00,
  status1: 0x260100,
  status2: 0x260200,
  mask1: 0x260501,
  mask2: 0x260504,
  encoderReset: 0x269000,
  password: 0x2ffe00,
  storeCheck: 0x2ff002,
  restore: 0x101101,
  store: 0x101001,
} as const;

export const RESTORE_SIGNATURE = textToNumber("load");
export const STORE_SIGNATURE = textToNumber("save");
export const ENCODER_RESET = 10;
export const CLEAR_HISTORY = 5;
export const FAULT_RESET_WORD = 134;
export const AFTER_RESET_WORD = 6;

// History record r (0 to 7) at index 0x2610 + r; sub-indices 1 to 9.
export const HISTORY_FIELDS = ["code", "busVoltage", "speed", "current", "driveTemp", "mode", "time", "pwm", "encoderTemp"] as const;
export type HistoryField = (typeof HISTORY_FIELDS)[number];
export const historyOd = (record: number, field: HistoryField): number =>
  ((0x2610 + record) << 8) | (HISTORY_FIELDS.indexOf(field) + 1);
export const HISTORY_ODS: number[] = Array.from({ length: 8 }, (_, r) => HISTORY_FIELDS.map((f) => historyOd(r, f))).flat();

// Active fault and warning lists of the second layout: 0x2630:04 to 0B and
// 0x2632:04 to 0B.
export const ACTIVE_FAULT_ODS = Array.from({ length: 8 }, (_, i) => 0x263000 | (4 + i));
export const ACTIVE_WARNING_ODS = Array.from({ length: 8 }, (_, i) => 0x263200 | (4 + i));

const bitOf = (v: number, n: number) => (Math.trunc(v) >>> n) & 1;

// The sheet's code text: "0x" and upper-case hexadecimal without leading zeros.
export const codeText = (code: number): string => "0x" + (Math.trunc(code) >>> 0).toString(16).toUpperCase();
export const code4Text = (code: number): string => "0x" + ((Math.trunc(code) >>> 0) & 0xffff).toString(16).toUpperCase().padStart(4, "0");

// The mask switch writes the mask with the bit set (active) or cleared
// (masked). Setting a bit that is set already leaves the mask as it is: a
// second click or a stale view must not carry into the neighbouring bit.
export function maskWith(mask: number, bit: number, active: boolean): number {
  const m = (Math.trunc(mask) >>> 0) & 0xffff;
  return active ? (m | (1 << bit)) >>> 0 : (m & ~(1 << bit)) >>> 0;
}

// Drive temperature, bus voltage high, output short and logic voltage of
// word 1 always stop the drive.
const UNMASKABLE_1 = new Set([4, 5, 7, 10]);
export const canMask = (word: 1 | 2, bit: number): boolean => !(word === 1 && UNMASKABLE_1.has(bit));

export type BitState = "error" | "ok" | "masked";
export function bitState(status: number, mask: number, bit: number): BitState {
  if (bitOf(mask, bit) === 0) return "masked";
  return bitOf(status, bit) === 1 ? "error" : "ok";
}

// "编号": the bit's value as four hexadecimal digits.
export const bitNumber = (bit: number): string => (1 << bit).toString(16).toUpperCase().padStart(4, "0");

// The record with the largest time stamp; of equal ones the first. Records
// whose time could not be read do not count.
export function newestRecord(times: (number | null)[]): number | null {
  let best: number | null = null;
  times.forEach((t, i) => {
    if (t === null || !Number.isFinite(t)) return;
    if (best === null || t > (times[best] as number)) best = i;
  });
  return best;
}

// Records newest first; equal time stamps keep their order, records without
// a time go last.
export function newestFirst<T extends { time: number | null }>(records: T[]): T[] {
  return records
    .map((r, i) => ({ r, i }))
    .sort((a, b) => {
      const ta = a.r.time ?? -Infinity;
      const tb = b.r.time ?? -Infinity;
      return tb - ta || a.i - b.i;
    })
    .map((x) => x.r);
}

// What the stop reset writes, by quick-stop option code.
export type StopResetPlan = "write22" | "releaseThen22" | "none";
export function stopResetPlan(option: number): StopResetPlan {
  if ([0, 1, 2].includes(option)) return "write22";
  if ([18, 5, 6].includes(option)) return "releaseThen22";
  return "none";
}

// After a stop reset: bits 6, 5, 3, 2, 1, 0 read 0, 1, 0, 0, 0, 1.
export const stopResetTook = (status: number): boolean => (Math.trunc(status) & 0x6f) === 0x21;

export const quickStopActive = (status: number): boolean => bitOf(status, 5) === 0;
export const switchedOn = (status: number): boolean => bitOf(status, 1) === 1;
export const faultBit = (status: number): boolean => bitOf(status, 3) === 1;

// A digital input that stands in the way: its function bits set, bit 15
// (inverted/disabled) clear. Stop and stop reset look at enable (0) and
// quick stop (12), a fault reset at enable (0) and fault reset (1).
export type DinCheck = "stop" | "faultReset";
export const dinBits = (kind: DinCheck): number[] => (kind === "stop" ? [0, 12] : [0, 1]);
export function dinConflict(value: number, kind: DinCheck): number[] {
  if (bitOf(value, 15) === 1) return [];
  return dinBits(kind).filter((b) => bitOf(value, b) === 1);
}
export function dinCleared(value: number, kind: DinCheck): number {
  return dinBits(kind).reduce((v, b) => v & ~(1 << b), Math.trunc(value)) >>> 0;
}

// Non-zero entries of an active list, by their low 16 bits.
export function activeCodes(values: unknown[]): number[] {
  return values.map((v) => (typeof v === "number" ? v & 0xffff : 0)).filter((c) => c !== 0);
}

// The layout of the fault screen from the sheet "Config": key
// "FAULT_MANAGE" in any case, "V2" or else "V1".
export function faultLayout(config: unknown): "V1" | "V2" {
  const rows: any[] = Array.isArray(config) ? config : [];
  const row = rows.find((r) => String(r?.key ?? "").trim().toUpperCase() === "FAULT_MANAGE");
  const v = String(row?.value ?? "").trim().toUpperCase();
  return v === "V2" ? "V2" : "V1";
}

// A fault of the sheet "Error" as the program hands it: the row's cells and
// the causes and remedies of the rows below it.
export interface ErrorRow {
  ErrorCode?: string;
  Description?: string;
  Reset?: string;
  Level?: string;
  Bit?: string;
  ErrorState?: string;
  Check?: string;
  Reasons?: string[];
  Resolutions?: string[];
}

export function findErrorRow(rows: ErrorRow[], code: number): ErrorRow | undefined {
  const want = codeText(code);
  return rows.find((r) => String(r.ErrorCode ?? "").trim().toUpperCase() === want.toUpperCase());
}

// The sheet "IO_Settings" as rows of name and OD key, from the program's
// columns ({Name: [...], Index: [...]}) or from rows. The index is written
// in hexadecimal without "0x" ("201101"), as text or as the number those
// digits make.
export function ioRows(data: unknown): { name: string; od: number }[] {
  const hex = (v: unknown): number | null => {
    const s = typeof v === "number" ? String(v) : typeof v === "string" ? v.trim().replace(/^0x/i, "") : "";
    return /^[0-9a-f]+$/i.test(s) ? parseInt(s, 16) : null;
  };
  const out: { name: string; od: number }[] = [];
  const push = (name: unknown, index: unknown) => {
    const od = hex(index);
    if (typeof name === "string" && od !== null) out.push({ name, od });
  };
  if (Array.isArray(data)) for (const r of data) push(r?.Name ?? r?.name, r?.Index ?? r?.index);
  else if (data && typeof data === "object") {
    const c = data as Record<string, unknown>;
    const names = Array.isArray(c.Name) ? c.Name : [];
    const idx = Array.isArray(c.Index) ? c.Index : [];
    names.forEach((n, i) => push(n, idx[i]));
  }
  return out;
}
