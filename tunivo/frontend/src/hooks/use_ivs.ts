// The value hook: the current replies of a set of values, re-rendering only
// when one of them changed.
import { useEffect, useMemo, useRef, useState } from "react";
import { HUB_IV_BATCH, hub } from "../services/hub";
import { identOf } from "../services/ident";
import { getIV } from "../store";
import type { IvReply } from "../store/iv_store";

export type IvMap = Record<string, IvReply | undefined>;

interface Pair {
  ident: string;
  key: string;
}

function pairsOf(nos: readonly number[], ods: readonly number[], byIdent: boolean): Pair[] {
  const out: Pair[] = [];
  for (const no of nos)
    for (const od of ods) {
      const ident = identOf(no, od);
      if (ident) out.push({ ident, key: byIdent ? ident : String(od) });
    }
  return out;
}

function same(a: IvReply | undefined, b: IvReply | undefined): boolean {
  if (a === b) return true;
  if (!a || !b || a.ok !== b.ok) return false;
  return a.data === b.data || JSON.stringify(a.data) === JSON.stringify(b.data);
}

// Computes the next result from the store; the previous object when nothing
// of its own changed.
export function nextIvs(prev: IvMap | null, pairs: Pair[], read: (ident: string) => IvReply | undefined): IvMap {
  const next: IvMap = {};
  let changed = prev === null;
  for (const p of pairs) {
    const v = read(p.ident);
    next[p.key] = v;
    if (!changed && (!Object.hasOwn(prev!, p.key) || !same(prev![p.key], v))) changed = true;
  }
  if (!changed && prev && Object.keys(prev).length !== Object.keys(next).length) changed = true;
  return changed ? next : prev!;
}

export function useIVs(nos: readonly number[], ods: readonly number[], keyMode: "od" | "ident" = "od"): IvMap {
  const sig = `${nos.join(",")}|${ods.join(",")}|${keyMode}`;
  const pairs = useMemo(() => pairsOf(nos, ods, keyMode === "ident"), [sig]); // eslint-disable-line react-hooks/exhaustive-deps
  const [result, setResult] = useState<IvMap>(() => nextIvs(null, pairs, getIV));
  const last = useRef(result);
  last.current = result;

  useEffect(() => {
    const own = new Set(pairs.map((p) => p.ident));
    const check = () => {
      const n = nextIvs(last.current, pairs, getIV);
      if (n !== last.current) setResult(n);
    };
    // Inputs changed: recompute at once, keeping the result when it is the same.
    setResult((prev) => nextIvs(prev, pairs, getIV));
    return hub.on(HUB_IV_BATCH, (changed?: Set<string>) => {
      if (!changed || changed.size === 0) return check();
      for (const id of changed) if (own.has(id)) return check();
    });
  }, [pairs]);

  return result;
}
