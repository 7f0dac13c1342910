// Which DAT names a device is offered and which one it takes. DAT names are
// dotted: the first two parts name the drive family, the third the user code
// (0 for the standard product), the rest the version.

// A device name such as "TD3-4R5-12": at least three "-" parts, the last a
// number, is the base model with a user code.
export function splitUserCode(name: string): { base: string; code: number } | null {
  const parts = name.split("-");
  if (parts.length < 3) return null;
  const last = parts[parts.length - 1];
  if (!/^\d+$/.test(last)) return null;
  return { base: parts.slice(0, -1).join("-"), code: Number(last) };
}

// The user code: the one given, else the one the name carries when its base
// model has a standard DAT; null when unknown.
export function resolveUserCode(
  given: number | null | undefined,
  name: string,
  baseHasDat: boolean,
): number | null {
  if (given !== null && given !== undefined && Number.isInteger(given) && given >= 0) return given;
  const s = splitUserCode(name);
  return s && baseHasDat ? s.code : null;
}

function family(dat: string): [string, string] | null {
  const p = dat.split(".");
  return p.length >= 2 && p[0] !== "" && p[1] !== "" ? [p[0], p[1]] : null;
}

function codePart(dat: string): number | null {
  const p = dat.split(".")[2];
  return p !== undefined && /^\d+$/.test(p) ? Number(p) : null;
}

export interface Offering {
  offered: string[];
  // The name to take first, when the rules name one.
  preferred: string | null;
}

// names: the DAT names in list order; std: the device's standard DAT ("" when
// none); code: the user code, null when unknown.
export function offerDats(names: string[], std: string, code: number | null): Offering {
  const fam = std ? family(std) : null;
  if (fam) {
    const [a, b] = fam;
    const inFamily = names.filter((n) => {
      const f = family(n);
      return !!f && f[0] === a && f[1] === b;
    });
    const offered = code === null ? inFamily : inFamily.filter((n) => codePart(n) === code);
    const want = code ?? 0;
    const matching = offered.filter((n) => codePart(n) === want);
    return { offered, preferred: matching.length ? matching[matching.length - 1] : null };
  }
  if (code !== null) return { offered: names.filter((n) => codePart(n) === code), preferred: null };
  // A model no DAT is mapped to is offered nothing: a DAT guessed for a real
  // axis is a hazard, so the choice goes through the warning.
  if (!std) return { offered: [], preferred: null };
  // A standard DAT outside the dotted scheme restricts nothing, but is taken
  // first when it is listed.
  return { offered: names, preferred: names.includes(std) ? std : null };
}

// A model the rules know nothing about: no standard DAT, no user code.
export function isUnmapped(std: string, code: number | null): boolean {
  return !std && code === null;
}

// The value the selector shows: the preferred name when the device is first
// resolved; later the current value while it is still offered; else the first
// offered name; null when nothing can be chosen.
export function chooseDat(current: string | null | undefined, o: Offering, initial: boolean): string | null {
  if (initial && o.preferred) return o.preferred;
  if (current && o.offered.includes(current)) return current;
  return o.offered[0] ?? null;
}

// The names of GetDatsOption's {label, value, disabled} records, once each.
export function datNames(data: unknown): string[] {
  if (!Array.isArray(data)) return [];
  const out: string[] = [];
  for (const d of data) {
    const v = d && typeof d === "object" ? (d as { value?: unknown }).value : undefined;
    if (typeof v === "string" && v && !out.includes(v)) out.push(v);
  }
  return out;
}
