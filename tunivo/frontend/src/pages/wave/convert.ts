// A channel's raw values in its unit: the DAT row's formula for that unit
// over the whole list, through the parameter workspace's restricted
// evaluator, without rounding (the plot shows the curve as measured).
import type { DatIX } from "../params/dat_ix";
import { compile } from "../params/expr";
import { fixedEnv } from "../params/row_env";
import { chooseRule, expressionOf, isRawUnit, shownUnit, unitsOf } from "../params/units";

export interface ChannelUnit {
  unit: string;
  units: string[];
  // Values in the unit; the raw values when the formula cannot be had.
  convert(raw: ArrayLike<number>): Float64Array;
  one(raw: number): number;
}

export function channelUnit(ix: DatIX | undefined, chosen: string | undefined, deps: Record<string, number>): ChannelUnit {
  const env = fixedEnv(deps);
  const rule = ix ? chooseRule(ix.formula, env.trigger) : null;
  const units = unitsOf(rule);
  const unit = shownUnit(units, chosen);
  let f: ((n: number) => number) | null = null;
  if (rule && !isRawUnit(unit)) {
    const text = expressionOf(rule, unit, "forward");
    if (text !== undefined && text.trim() !== "N") {
      try {
        const c = compile(text);
        const ref = (od: number) => {
          const v = deps[String(od)];
          if (v === undefined) throw new Error(`no value of ${od}`);
          return Number(v);
        };
        c.eval(1, ref);
        f = (n) => c.eval(n, ref);
      } catch {
        f = null;
      }
    }
  }
  const one = (n: number) => {
    if (!f) return n;
    try {
      return f(n);
    } catch {
      return n;
    }
  };
  return {
    unit: f ? unit : isRawUnit(unit) ? unit : "RAW",
    units,
    one,
    convert(raw) {
      const out = new Float64Array(raw.length);
      for (let i = 0; i < raw.length; i++) out[i] = one(raw[i]);
      return out;
    },
  };
}
