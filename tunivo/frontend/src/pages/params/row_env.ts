// What a row's conversion needs from the page: the value store for trigger
// heads and referenced objects (with one lazy read for a value nobody has),
// or a fixed set of values (a parameter file's deeps).
import { evalTrigger, storeSources, type TriggerSources } from "../../services/trigger";
import { identOf } from "../../services/ident";
import { shortReply } from "./reply_text";
import { getIV, lazyLoadIv } from "../../store";
import type { DatIX, FormulaRule } from "./dat_ix";
import { formatValue, shownMode } from "./display";
import { chooseRule, convert, limitsIn, RuleCache, shownUnit, unitsOf, type RefValue } from "./units";
import { odHex } from "./dat_ix";

export interface RowEnv {
  trigger(head: string): boolean | null;
  ref(od: number): RefValue;
  value(od: number): unknown;
  rules: RuleCache | null;
}

function refOf(get: (od: number) => { ok: boolean; data: unknown } | undefined, lazy: (od: number) => void) {
  return (od: number): RefValue => {
    const r = get(od);
    if (!r) {
      lazy(od);
      return undefined;
    }
    if (!r.ok) return { ok: false, err: `0x${odHex(od)}:${shortReply(r.data)}` };
    const n = Number(r.data);
    return Number.isFinite(n) ? { ok: true, v: n } : { ok: false, err: `0x${odHex(od)}:NaN` };
  };
}

export function storeEnv(no: number, rules: RuleCache | null): RowEnv {
  const get = (od: number) => getIV(identOf(no, od));
  const src: TriggerSources = storeSources(getIV, lazyLoadIv);
  return {
    trigger: (h) => evalTrigger(no, h, undefined, src),
    ref: refOf(get, (od) => void lazyLoadIv(no, od)),
    value: (od) => get(od)?.data,
    rules,
  };
}

// Values that are all there is: a missing one is absent, never read.
export function fixedEnv(values: Record<string, unknown>): RowEnv {
  const get = (od: number) => (Object.hasOwn(values, String(od)) ? { ok: true, data: values[String(od)] } : undefined);
  const none: TriggerSources = { get: (_no, od) => get(od) ?? { ok: false, data: "NO_IX" }, lazyRead: () => undefined };
  return {
    trigger: (h) => evalTrigger(0, h, undefined, none),
    ref: refOf(get, () => undefined),
    value: (od) => get(od)?.data,
    rules: null,
  };
}

export interface RowShow {
  rule: FormulaRule | null;
  units: string[];
  unit: string;
  mode: string;
  min?: number;
  max?: number;
  // A value as shown: converted and in the display mode; the raw value with
  // the reason when it cannot be converted.
  show(v: unknown): { text: string; err?: string };
}

export function rowShow(ix: DatIX, env: RowEnv, chosenUnit?: string, chosenMode?: string): RowShow {
  const rule = env.rules ? env.rules.choose(ix, env.value, env.trigger) : chooseRule(ix.formula, env.trigger);
  const units = unitsOf(rule);
  const unit = shownUnit(units, chosenUnit);
  const mode = shownMode(ix.raw_type, chosenMode);
  const lim = limitsIn(ix, unit, rule, env.ref);
  return {
    rule,
    units,
    unit,
    mode,
    min: lim.min,
    max: lim.max,
    show: (v) => {
      if (v === undefined || v === null) return { text: "" };
      const c = convert(v, unit, rule, "forward", env.ref);
      if (!c.ok) return { text: formatValue(v, mode, ix.data_type), err: c.err };
      return { text: c.v === v ? formatValue(v, mode, ix.data_type) : String(c.v) };
    },
  };
}
