// Units of a DAT row: which formula rule applies, which units it offers, and
// the conversion of values and limits between the drive's raw value and the
// unit shown.
import type { DatIX, Formula, FormulaRule } from "./dat_ix";
import { compile, roundTo } from "./expr";

export const RAW = "RAW";
export const FORWARD_DECIMALS = 2;
export const REVERSE_DECIMALS = 5;
// A value this close to a converted limit counts as that limit.
export const LIMIT_SNAP = 0.000001;

export const isRawUnit = (u: string | undefined | null): boolean =>
  u === undefined || u === null || u === "" || u === "RAW" || u === "raw" || u === "dec";

// A trigger head's answer: true, false, or null while a value it needs is
// being read.
export type TriggerEval = (head: string) => boolean | null;

// The rule that applies; null when none applies yet (a pending value) or the
// formula has none.
export function chooseRule(formula: Formula | null | undefined, trigger: TriggerEval): FormulaRule | null {
  const rules = formula?.formula_rules;
  if (!rules || rules.length === 0) return null;
  for (const r of rules) {
    if (!r.has_trigger) return r;
    const t = trigger(r.unit_trigger_formula);
    // A pending value must not let a later rule (such as "else") stand in
    // for the one that may apply once it is known.
    if (t === null) return null;
    if (t) return r;
  }
  return null;
}

// The cache of rules per owner OD, keyed by the values of the row's ris:
// a rule is chosen once per combination of the values it depends on.
export class RuleCache {
  private byOwner = new Map<number, Map<string, FormulaRule>>();

  choose(
    ix: Pick<DatIX, "index" | "formula" | "ris">,
    valueOf: (od: number) => unknown,
    trigger: TriggerEval,
  ): FormulaRule | null {
    const rules = ix.formula?.formula_rules;
    if (!rules || rules.length === 0) return null;
    const ris = ix.ris ?? [];
    if (ris.length === 0) return rules[0];
    const owner = ix.formula?.od ?? ix.index;
    const key = ris.map((h) => `${h}:${String(valueOf(parseInt(h, 16)))}`).join("-");
    const m = this.byOwner.get(owner);
    const hit = m?.get(key);
    if (hit) return hit;
    const r = chooseRule(ix.formula, trigger);
    if (r) {
      const mm = m ?? new Map<string, FormulaRule>();
      mm.set(key, r);
      this.byOwner.set(owner, mm);
    }
    return r;
  }

  clear(): void {
    this.byOwner.clear();
  }
}

// The rule's units with "RAW" appended when missing; just "RAW" without a rule.
export function unitsOf(rule: FormulaRule | null): string[] {
  const u = [...(rule?.ix_units ?? [])];
  if (!u.includes(RAW)) u.push(RAW);
  return u;
}

export function shownUnit(units: string[], chosen: string | undefined): string {
  return chosen !== undefined && units.includes(chosen) ? chosen : units[0];
}

// "x^n": the text before the power and the power, to be shown superscript.
export function unitParts(u: string): [string, string] | null {
  const m = /^(.*)\^(-?\d+)$/.exec(u);
  return m ? [m[1], m[2]] : null;
}

export type Direction = "forward" | "reverse";

// A referenced object's value: a number, a failure text, or undefined while
// it is being read.
export type RefValue = { ok: true; v: number } | { ok: false; err: string } | undefined;

export type Converted =
  | { ok: true; v: unknown }
  | { ok: false; err: string }
  // A reference is still being read; show the value unconverted for now.
  | { ok: false; pending: true; err?: undefined };

export function expressionOf(rule: FormulaRule, unit: string, dir: Direction): string | undefined {
  const m = rule.ix_units_rules ?? {};
  const keys = [`[${unit}]`, dir === "forward" ? `[RAW ${unit}]` : `[${unit} RAW]`];
  for (const k of keys) if (Object.hasOwn(m, k)) return m[k];
  return undefined;
}

export function convert(
  value: unknown,
  unit: string,
  rule: FormulaRule | null,
  dir: Direction,
  ref: (od: number) => RefValue = () => undefined,
): Converted {
  if (value === undefined || value === null || value === "") return { ok: true, v: value };
  if (isRawUnit(unit) || !rule) return { ok: true, v: value };
  const text = expressionOf(rule, unit, dir);
  if (text === undefined) return { ok: false, err: "NO_FORMULA" };
  if (text.trim() === "N") return { ok: true, v: value };
  const n = Number(value);
  if (typeof value === "boolean" || !Number.isFinite(n)) return { ok: false, err: "NG_FORMULA" };
  let c;
  try {
    c = compile(text);
  } catch {
    return { ok: false, err: "NG_FORMULA" };
  }
  const vals = new Map<number, number>();
  let pending = false;
  for (const od of c.refs) {
    const r = ref(od);
    if (r === undefined) pending = true;
    else if (!r.ok) return { ok: false, err: r.err };
    else vals.set(od, r.v);
  }
  if (pending) return { ok: false, pending: true };
  try {
    const v = c.eval(n, (od) => vals.get(od)!);
    return { ok: true, v: roundTo(v, dir === "forward" ? FORWARD_DECIMALS : REVERSE_DECIMALS) };
  } catch {
    return { ok: false, err: "NG_FORMULA" };
  }
}

export interface Limits {
  // In the unit shown; undefined where the row has no limit or it cannot be had.
  min?: number;
  max?: number;
  // The raw limits, swapped with the converted ones on a negative factor.
  rawMin?: number;
  rawMax?: number;
}

export function limitsIn(
  ix: Pick<DatIX, "min_value" | "max_value">,
  unit: string,
  rule: FormulaRule | null,
  ref?: (od: number) => RefValue,
): Limits {
  const conv = (v: number | null) => {
    if (v === null || v === undefined) return undefined;
    const c = convert(v, unit, rule, "forward", ref);
    return c.ok ? Number(c.v) : undefined;
  };
  let min = conv(ix.min_value);
  let max = conv(ix.max_value);
  let rawMin = ix.min_value ?? undefined;
  let rawMax = ix.max_value ?? undefined;
  if (min !== undefined && max !== undefined && min > max) {
    [min, max] = [max, min];
    [rawMin, rawMax] = [rawMax, rawMin];
  }
  return { min, max, rawMin, rawMax };
}

export type RangeResult =
  | { ok: true; raw: number }
  | { ok: false; unit: string; min?: number; max?: number };

// Checks a raw value v (already converted back from the unit shown) against
// the row's limits. A value that converts forward onto a shown limit is taken
// as that limit's raw value: rounding in the reverse conversion may put it
// just outside.
export function checkRange(
  v: number,
  ix: Pick<DatIX, "min_value" | "max_value">,
  unit: string,
  rule: FormulaRule | null,
  ref?: (od: number) => RefValue,
): RangeResult {
  const lim = limitsIn(ix, unit, rule, ref);
  const lo = ix.min_value ?? undefined;
  const hi = ix.max_value ?? undefined;
  const shown = () => {
    const c = convert(v, unit, rule, "forward", ref);
    return c.ok ? Number(c.v) : NaN;
  };
  const fail = (): RangeResult => ({ ok: false, unit: isRawUnit(unit) ? "" : unit, min: lim.min, max: lim.max });
  if (lo !== undefined && v < lo) {
    const target = lim.rawMin === lo ? lim.min : lim.max;
    if (target !== undefined && Math.abs(shown() - target) <= LIMIT_SNAP) return { ok: true, raw: lo };
    return fail();
  }
  if (hi !== undefined && v > hi) {
    const target = lim.rawMax === hi ? lim.max : lim.min;
    if (target !== undefined && Math.abs(shown() - target) <= LIMIT_SNAP) return { ok: true, raw: hi };
    return fail();
  }
  return { ok: true, raw: v };
}
