// The checks a typed preset goes through before it becomes the preset (and,
// on Enter, is written): the display mode's parsing, the reverse unit
// conversion, the widget's check, the range check and the integer rules.
import { intlFN } from "../../app/lang";
import type { DatIX, FormulaRule, UxEntry } from "./dat_ix";
import { isIntegerType, isUnsignedType } from "./dat_ix";
import { parseInput } from "./display";
import { checkRange, convert, isRawUnit, type RefValue } from "./units";
import { widgetCheck } from "./widgets";

export interface EditContext {
  ix: DatIX;
  unit: string;
  rule: FormulaRule | null;
  mode: string;
  entries: UxEntry[];
  ref?: (od: number) => RefValue;
}

// value undefined: the preset is cleared.
export type EditResult = { ok: true; value: number | string | undefined } | { ok: false; msg: string };

export function rangeMessage(unit: string, min?: number, max?: number): string {
  const u = isRawUnit(unit) ? intlFN("params.unit.none") : unit;
  return [
    intlFN("params.edit.outOfLimits"),
    `${intlFN("params.col.unit")}:${u}`,
    `${intlFN("params.edit.min")}:${min ?? "-"}`,
    `${intlFN("params.edit.max")}:${max ?? "-"}`,
  ].join("\n");
}

export function checkPreset(text: string, c: EditContext): EditResult {
  if (text.trim() === "") return { ok: true, value: undefined };
  const parsed = parseInput(text, c.mode);
  if (!parsed.ok) return { ok: false, msg: intlFN("params.edit.badFormat") };
  if (!isIntegerType(c.ix.data_type)) return { ok: true, value: String(parsed.v) };
  const typed = typeof parsed.v === "number" ? parsed.v : Number(String(parsed.v).trim());
  if (!Number.isFinite(typed)) return { ok: false, msg: intlFN("params.edit.convertFailed") };
  const back = convert(typed, c.unit, c.rule, "reverse", c.ref);
  if (!back.ok) return { ok: false, msg: intlFN("params.edit.convertFailed") };
  let raw = Number(back.v);
  if (!Number.isFinite(raw)) return { ok: false, msg: intlFN("params.edit.convertFailed") };
  const w = widgetCheck(c.ix.ux, c.entries, text, raw);
  if (w) return { ok: false, msg: w === "NG_VAL_NAN" ? w : `${intlFN("params.edit.badFormat")}: ${w}` };
  const r = checkRange(raw, c.ix, c.unit, c.rule, c.ref);
  if (!r.ok) return { ok: false, msg: rangeMessage(c.unit, r.min, r.max) };
  raw = Math.round(r.raw);
  if (raw < 0 && isUnsignedType(c.ix.data_type)) return { ok: false, msg: intlFN("params.edit.negativeUnsigned") };
  return { ok: true, value: raw };
}

// A row whose current value differs from its preset (integers compared after
// rounding the preset).
export function presetDiffers(ix: Pick<DatIX, "data_type">, preset: unknown, current: unknown): boolean {
  if (preset === undefined || preset === null || preset === "") return false;
  if (isIntegerType(ix.data_type)) return Math.round(Number(preset)) !== Number(current);
  return String(preset) !== String(current ?? "");
}
