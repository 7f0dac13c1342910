// Trigger heads of unit-formula rules: "else", or clauses joined by "&&",
// each "[<OD key in hex>]!" (the object is absent) or "[<OD key>]=<value>"
// (its value as text equals value). Parsed by hand: a head is data from a
// workbook and is never run as code.
import { identOf } from "./ident";
import { isAbsentReply } from "./reply";

export interface Reply {
  ok: boolean;
  data: unknown;
}

export interface TriggerSources {
  // The value store, and the read to start for a value nobody has yet.
  get(no: number, od: number): Reply | undefined;
  lazyRead(no: number, od: number): void;
}

const CLAUSE = /^\[([0-9A-Fa-f]{1,6})\](?:(!)|=(.*))$/;

function asReply(v: unknown): Reply {
  if (v && typeof v === "object" && "ok" in v && "data" in v) return v as Reply;
  return { ok: true, data: v };
}

// true or false; null while a value it needs is not known yet (its read has
// been started).
export function evalTrigger(
  no: number,
  trigger: string,
  known: Record<number, unknown> | undefined,
  src: TriggerSources,
): boolean | null {
  const head = trigger.trim();
  if (head === "else") return true;
  if (head === "") return false;
  let pending = false;
  let result = true;
  for (const raw of head.split("&&")) {
    const m = CLAUSE.exec(raw.trim());
    if (!m) {
      result = false;
      continue;
    }
    const od = parseInt(m[1], 16);
    const have = known && Object.hasOwn(known, od) ? asReply(known[od]) : src.get(no, od);
    if (!have) {
      src.lazyRead(no, od);
      pending = true;
      continue;
    }
    const holds = m[2] === "!" ? !have.ok && isAbsentReply(have.data) : have.ok && String(have.data) === m[3].trim();
    if (!holds) result = false;
  }
  if (!result) return false;
  return pending ? null : true;
}

export function storeSources(get: (ident: string) => Reply | undefined, lazy: (no: number, od: number) => unknown): TriggerSources {
  return { get: (no, od) => get(identOf(no, od)), lazyRead: (no, od) => void lazy(no, od) };
}
