// Display modes of a row's value ("DEC", "HEX", "ASCII", "Bit"/"BIT",
// "String") and the parsing of what a user types in each.
import { textToNumber, valueToText } from "../../services/values";
import { bitWidth, byteWidth } from "./dat_ix";

export const modesOf = (rawType: string[] | null | undefined): string[] => (rawType?.length ? rawType : ["DEC"]);

export function shownMode(rawType: string[] | null | undefined, chosen: string | undefined): string {
  const m = modesOf(rawType);
  return chosen && m.includes(chosen) ? chosen : m[0];
}

// A negative value is shown in the type's width, as the drive holds it.
function unsigned(v: number, dataType: string): bigint {
  return BigInt.asUintN(byteWidth(dataType) * 8, BigInt(Math.trunc(v)));
}

export function formatValue(v: unknown, mode: string, dataType: string): string {
  if (v === undefined || v === null) return "";
  const n = typeof v === "number" ? v : Number(v);
  const numeric = typeof v === "number" || (typeof v === "string" && v.trim() !== "" && Number.isFinite(n));
  switch (mode) {
    case "HEX":
      return numeric && Number.isInteger(n) ? unsigned(n, dataType).toString(16).toUpperCase() : String(v);
    case "ASCII":
      return numeric ? valueToText(n, dataType) : String(v);
    case "BIT":
    case "Bit":
      return numeric && Number.isInteger(n)
        ? unsigned(n, dataType).toString(2).padStart(bitWidth(dataType), "0")
        : String(v);
    default:
      return String(v);
  }
}

export type Parsed = { ok: true; v: string | number } | { ok: false };

// What was typed, as the mode reads it: HEX takes hexadecimal digits only,
// Bit only 0 and 1, ASCII turns characters into a number (least significant
// first); DEC and String keep the text.
export function parseInput(text: string, mode: string): Parsed {
  const t = text.trim();
  switch (mode) {
    case "HEX":
      return /^[0-9A-Fa-f]+$/.test(t) ? { ok: true, v: parseInt(t, 16) } : { ok: false };
    case "BIT":
    case "Bit":
      return /^[01]+$/.test(t) ? { ok: true, v: parseInt(t, 2) } : { ok: false };
    case "ASCII":
      return { ok: true, v: textToNumber(text) };
    default:
      return { ok: true, v: text };
  }
}
