// The I/O sheet's entries and the rules on their values: which inputs hold a
// function the buttons also drive (a conflict), and the simulated states.
import { bit, setBit } from "../../services/values";
import { sheetRows } from "../dat_sheet";

export { sheetRows };

export interface IoEntry {
  kind: "in" | "out";
  name: string;
  od: number;
  pin: string;
  // The pin's place in the state, simulation, polarity and validity objects.
  n: number;
}

export const IO_OD = {
  diState: 0x201001,
  diSimulation: 0x201002,
  diPolarity: 0x20100a,
  diValidity: 0x20100b,
  doState: 0x20100d,
  doSimulation: 0x20100e,
  doPolarity: 0x201014,
} as const;

function odOf(v: unknown): number | null {
  if (typeof v === "number" && Number.isInteger(v)) return v;
  if (typeof v === "string" && /^(0x)?[0-9a-f]{1,8}$/i.test(v.trim())) return parseInt(v.trim().replace(/^0x/i, ""), 16);
  return null;
}

// The inputs ("Din…") and outputs ("Dout…") of the sheet's rows, numbered in
// sheet order; rows of another kind are given back as unknown.
export function ioEntries(sheet: unknown): { entries: IoEntry[]; unknown: string[] } {
  const rows = sheetRows(sheet);
  const entries: IoEntry[] = [];
  const unknown: string[] = [];
  let ins = 0;
  let outs = 0;
  for (const row of rows) {
    const r = (row ?? {}) as Record<string, unknown>;
    const name = String(r.Name ?? r.name ?? "");
    const od = odOf(r.Index ?? r.index);
    const kind = name.startsWith("Dout") ? "out" : name.startsWith("Din") ? "in" : null;
    if (!kind || od === null) {
      if (name !== "") unknown.push(name);
      continue;
    }
    entries.push({ kind, name, od, pin: String(r.Pin ?? r.pin ?? ""), n: kind === "in" ? ins++ : outs++ });
  }
  return { entries, unknown };
}

// Bits of an input's function value: 0 enable, 1 fault reset, 12 quick stop;
// bit 15 set means the function is switched off.
export const FN_BIT = { enable: 0, faultReset: 1, quickStop: 12 } as const;
const OFF_BIT = 15;

// Whether an input's function value holds one of the given function bits.
export function holds(value: number, fnBits: readonly number[]): boolean {
  if (bit(value, OFF_BIT)) return false;
  return fnBits.some((b) => bit(value, b) === 1);
}

export interface Held {
  name: string;
  od: number;
  value: number;
}

// The inputs that hold a function, from their values by OD key (a value that
// could not be read is no conflict).
export function conflicts(entries: IoEntry[], values: Record<number, number | null>, fnBits: readonly number[]): Held[] {
  const out: Held[] = [];
  for (const e of entries) {
    if (e.kind !== "in") continue;
    const v = values[e.od];
    if (typeof v === "number" && holds(v, fnBits)) out.push({ name: e.name, od: e.od, value: v });
  }
  return out;
}

// An input's value with the given function bits cleared.
export const cleared = (value: number, fnBits: readonly number[]): number => fnBits.reduce((v, b) => setBit(v, b, false), value);

// The simulation object and its new value when one pin's simulated state is switched.
export function simulate(e: IoEntry, current: number, on: boolean): { od: number; value: number } {
  return { od: e.kind === "in" ? IO_OD.diSimulation : IO_OD.doSimulation, value: setBit(current, e.n, on) };
}

export const stateOd = (kind: IoEntry["kind"]): number => (kind === "in" ? IO_OD.diState : IO_OD.doState);
export const polarityOd = (kind: IoEntry["kind"]): number => (kind === "in" ? IO_OD.diPolarity : IO_OD.doPolarity);
