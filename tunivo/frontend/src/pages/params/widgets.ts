// Widgets of DAT rows: which entries apply, how a value reads in each, and
// the checks on what a user enters.
import { intlFN } from "../../app/lang";
import type { IxUX, UxEntry } from "./dat_ix";

export interface Stored {
  ok: boolean;
  data: unknown;
}

// "[XXXXXX]=value": holds when the object's stored reply is ok and its value
// equals value, as text or as number. An empty condition always holds.
export function conditionHolds(cond: string, get: (od: number) => Stored | undefined): boolean {
  const c = cond.trim();
  if (c === "") return true;
  const m = /^\[([0-9A-Fa-f]{1,6})\]\s*=\s*(.*)$/.exec(c);
  if (!m) return false;
  const r = get(parseInt(m[1], 16));
  if (!r || !r.ok) return false;
  const want = m[2].trim();
  if (String(r.data) === want) return true;
  const a = Number(r.data);
  const b = Number(want);
  return want !== "" && Number.isFinite(a) && Number.isFinite(b) && a === b;
}

export function entriesOf(ux: IxUX | null | undefined, get: (od: number) => Stored | undefined): UxEntry[] {
  return (ux?.data ?? []).filter((e) => conditionHolds(e.condition ?? "", get));
}

// Radio: "key:text", the key in upper-case hexadecimal in HEX mode.
export function radioLabel(key: string, text: string, mode: string): string {
  const n = Number(key);
  const k = mode === "HEX" && key.trim() !== "" && Number.isInteger(n) ? n.toString(16).toUpperCase() : key;
  return `${k}:${text}`;
}

export function radioOptions(entries: UxEntry[], which: "read" | "write", mode: string): { value: number; label: string }[] {
  const e = entries.find((x) => x.key === which);
  return Object.entries(e?.opt_cfg ?? {}).map(([k, t]) => ({ value: Number(k), label: radioLabel(k, t, mode) }));
}

// Selects: groups of options with 4-digit hexadecimal keys. Options of one
// group share a base (the group's first hex digit and three zeros); a choice
// of several adds their offsets to the base.
export interface SelectGroup {
  title: string;
  options: { value: number; label: string }[];
}

export function selectGroups(entries: UxEntry[]): SelectGroup[] {
  return entries.map((e) => ({
    title: e.key,
    options: Object.entries(e.opt_cfg ?? {})
      .map(([k, t]) => ({ value: parseInt(k, 16), label: t }))
      .filter((o) => Number.isFinite(o.value))
      .sort((a, b) => a.value - b.value),
  }));
}

export function groupBase(values: number[]): number {
  if (values.length === 0) return 0;
  const smallest = Math.min(...values);
  const first = smallest.toString(16).padStart(4, "0")[0];
  return parseInt(first, 16) * 0x1000;
}

export function encodeSelects(chosen: number[], groupValues: number[]): number {
  if (chosen.length === 0) return 0;
  const b = groupBase(groupValues);
  return chosen.reduce((s, v) => s + v, 0) - (chosen.length - 1) * b;
}

export function decodeSelects(groups: SelectGroup[], v: number): { group: number; chosen: number[] } | null {
  for (let g = 0; g < groups.length; g++) {
    const vals = groups[g].options.map((o) => o.value);
    if (vals.length === 0) continue;
    const b = groupBase(vals);
    const top = vals.reduce((s, x) => s + x, 0) - (vals.length - 1) * b;
    if (v < Math.min(...vals) || v > top) continue;
    let rest = v - b;
    const chosen: number[] = [];
    for (const o of [...vals].sort((x, y) => y - x)) {
      if (rest <= 0) break;
      if (o - b > 0 && o - b <= rest) {
        chosen.push(o);
        rest -= o - b;
      }
    }
    // The base itself can be an option; it is the value when nothing else is.
    if (chosen.length === 0 && vals.includes(v)) chosen.push(v);
    if (rest > 0) continue;
    return { group: g, chosen: chosen.sort((x, y) => x - y) };
  }
  return null;
}

// seg5: one decimal digit per entry, entry i describing digit i from the right.
export const seg5Text = (v: unknown): string => String(v ?? "").padStart(4, "0");

export function checkSeg5(entries: UxEntry[], text: string): string | null {
  const t = text.trim();
  if (!/^\d*$/.test(t) || t.length !== entries.length) return `${intlFN("params.edit.lengthShouldBe")}:${entries.length}`;
  for (let i = 0; i < entries.length; i++) {
    const digit = t[t.length - 1 - i];
    if (!Object.hasOwn(entries[i].opt_cfg ?? {}, digit)) return `${entries[i].key}${intlFN("params.edit.badValue")}${digit}`;
  }
  return null;
}

// bit: entries "bit<n>..." describe single bits.
function bitNumberOf(key: string): number | null {
  const m = /^bit(\d+)/.exec(key);
  return m ? Number(m[1]) : null;
}

export function bitWidthOf(entries: UxEntry[]): number {
  let hi = -1;
  for (const e of entries) {
    const n = bitNumberOf(e.key);
    if (n !== null && !/^bit\d+~/.test(e.key)) hi = Math.max(hi, n);
  }
  return hi + 1;
}

export function bitText(v: number, entries: UxEntry[]): string {
  return BigInt.asUintN(53, BigInt(Math.trunc(v))).toString(2).padStart(bitWidthOf(entries), "0");
}

export function checkBits(entries: UxEntry[], v: number): string | null {
  for (const e of entries) {
    const n = bitNumberOf(e.key);
    if (n === null) continue;
    const b = String(Math.floor(v / 2 ** n) % 2);
    if (!Object.hasOwn(e.opt_cfg ?? {}, b)) return `${e.key}${intlFN("params.edit.badValue")}${b}`;
  }
  return null;
}

// bits: entries "bit<a>~<b>" (or "bit<a>") describe fields of the value.
export interface BitField {
  key: string;
  lo: number;
  hi: number;
  hex: boolean;
  options: Record<string, string> | null;
}

export function bitFields(entries: UxEntry[]): BitField[] {
  const out: BitField[] = [];
  for (const e of entries) {
    const m = /^bit(\d+)(?:~(\d+))?/.exec(e.key);
    if (!m) continue;
    const a = Number(m[1]);
    const b = m[2] === undefined ? a : Number(m[2]);
    const parts = e.key.split(":");
    const opts = e.opt_cfg && Object.keys(e.opt_cfg).length ? e.opt_cfg : null;
    out.push({ key: e.key, lo: Math.min(a, b), hi: Math.max(a, b), hex: parts[parts.length - 1] === "HEX", options: opts });
  }
  return out;
}

export function fieldValue(v: number, f: BitField): number {
  const width = f.hi - f.lo + 1;
  return Number((BigInt.asUintN(64, BigInt(Math.trunc(v))) >> BigInt(f.lo)) & ((1n << BigInt(width)) - 1n));
}

// The value with the field's bits replaced; "NG_VAL_NAN" when either is not a number.
export function setField(v: number, f: BitField, x: number): number | "NG_VAL_NAN" {
  if (!Number.isFinite(v) || !Number.isFinite(x)) return "NG_VAL_NAN";
  const width = BigInt(f.hi - f.lo + 1);
  const mask = ((1n << width) - 1n) << BigInt(f.lo);
  const base = BigInt.asUintN(64, BigInt(Math.trunc(v)));
  const put = (BigInt.asUintN(64, BigInt(Math.trunc(x))) << BigInt(f.lo)) & mask;
  return Number((base & ~mask) | put);
}

// The widget's own check of a value about to become a preset; null when fine.
export function widgetCheck(ux: IxUX | null | undefined, entries: UxEntry[], text: string, v: number): string | null {
  switch (ux?.type) {
    case "seg5":
      return checkSeg5(entries, text);
    case "bit":
      return Number.isFinite(v) ? checkBits(entries, v) : intlFN("params.edit.badFormat");
    case "bits":
      return Number.isFinite(v) ? null : "NG_VAL_NAN";
    default:
      return null;
  }
}

// How a value reads in its widget, for the value cells; "" when the widget
// adds nothing to the number.
export function widgetText(ux: IxUX | null | undefined, entries: UxEntry[], v: unknown, mode: string): string {
  const n = Number(v);
  if (v === undefined || v === null || v === "" || !Number.isFinite(n)) return "";
  switch (ux?.type) {
    case "radio": {
      const e = entries.find((x) => x.key === "read") ?? entries.find((x) => x.key === "write");
      const hit = Object.entries(e?.opt_cfg ?? {}).find(([k]) => Number(k) === n);
      return hit ? radioLabel(hit[0], hit[1], mode) : "";
    }
    case "selects": {
      const groups = selectGroups(entries);
      const d = decodeSelects(groups, n);
      if (!d) return "";
      const g = groups[d.group];
      const labels = d.chosen.map((c) => g.options.find((o) => o.value === c)?.label ?? "");
      return (g.title ? `${g.title}: ` : "") + labels.join(", ");
    }
    case "seg5":
      return seg5Text(n);
    case "bit":
      return bitText(n, entries);
    case "bits":
      return bitFields(entries)
        .map((f) => {
          const x = fieldValue(n, f);
          const label = f.options?.[String(x)];
          return `${f.key.split(":")[0]}=${label ?? (f.hex ? x.toString(16).toUpperCase() : x)}`;
        })
        .join(" ");
    default:
      return "";
  }
}

// A choice in a "selects" widget after a click on one option: options of
// the chosen group add or drop; an option of another group starts anew.
export function toggleSelect(
  cur: { group: number; chosen: number[] } | null,
  group: number,
  option: number,
): { group: number; chosen: number[] } {
  if (!cur || cur.group !== group) return { group, chosen: [option] };
  const chosen = cur.chosen.includes(option) ? cur.chosen.filter((x) => x !== option) : [...cur.chosen, option];
  return { group, chosen: chosen.sort((a, b) => a - b) };
}

export function selectsValue(groups: SelectGroup[], c: { group: number; chosen: number[] } | null): number {
  if (!c || !groups[c.group]) return 0;
  return encodeSelects(c.chosen, groups[c.group].options.map((o) => o.value));
}

// What a user types for a field without options: decimal, or hexadecimal
// when the field says so; NaN when it is neither.
export function parseFieldText(text: string, hex: boolean): number {
  const t = text.trim();
  if (hex) return /^[0-9A-Fa-f]+$/.test(t) ? parseInt(t, 16) : NaN;
  return /^\d+$/.test(t) ? Number(t) : NaN;
}
