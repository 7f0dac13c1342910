// Parameter files ("*.tnparam") and index files ("*.tnidx"): how they are
// built for export and checked before an import may use them.
import type { DatIX } from "./dat_ix";

export const PARAM_EXT = "tnparam";
export const INDEX_EXT = "tnidx";

export interface FileRow {
  index: number;
  ix_name: string;
  val?: number | string;
}

export interface ParamFile {
  model: string;
  version: string;
  dat: string;
  data: FileRow[];
  create_time: string;
  update_time: string;
  ixs?: DatIX[];
  deeps?: Record<string, unknown>;
  // Kept by the editor in the page only.
  file_path?: string;
  file_name?: string;
}

const pad = (n: number) => String(n).padStart(2, "0");

// Local time as "YYYY-MM-DD HH:mm:ss".
export function fileTime(d: Date): string {
  return (
    `${String(d.getFullYear()).padStart(4, "0")}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ` +
    `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`
  );
}

export interface BuildInput {
  model: string;
  version: string;
  dat: string;
  rows: { index: number; ix_name: string; val?: unknown }[];
  ixs?: DatIX[];
  deeps?: Record<number, unknown>;
  now: Date;
}

export function buildParamFile(b: BuildInput): ParamFile {
  const t = fileTime(b.now);
  const data = b.rows.map((r) => {
    const row: FileRow = { index: r.index, ix_name: r.ix_name };
    if (r.val !== undefined && r.val !== null && r.val !== "") row.val = r.val as number | string;
    return row;
  });
  const deeps: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(b.deeps ?? {})) deeps[String(Number(k))] = v;
  return { model: b.model, version: b.version, dat: b.dat, data, create_time: t, update_time: t, ixs: b.ixs ?? [], deeps };
}

// An index file names objects only: no values, rows or dependency values.
export function buildIndexFile(b: Omit<BuildInput, "ixs" | "deeps">): ParamFile {
  const t = fileTime(b.now);
  return {
    model: b.model,
    version: b.version,
    dat: b.dat,
    data: b.rows.map((r) => ({ index: r.index, ix_name: r.ix_name })),
    create_time: t,
    update_time: t,
  };
}

export const fileText = (f: ParamFile): string => {
  const { file_path: _p, file_name: _n, ...rest } = f;
  return JSON.stringify(rest, null, 2);
};

const isObj = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);
const isStr = (v: unknown) => typeof v === "string";
const isValue = (v: unknown) => (typeof v === "number" && Number.isFinite(v)) || typeof v === "string";

function checkIx(v: unknown): boolean {
  if (!isObj(v)) return false;
  if (typeof v.index !== "number" || !Number.isInteger(v.index)) return false;
  if (!isStr(v.data_type ?? "") || !isStr(v.ix_name ?? "")) return false;
  if (v.ris !== undefined && v.ris !== null && !(Array.isArray(v.ris) && v.ris.every(isStr))) return false;
  if (v.formula !== undefined && v.formula !== null && !isObj(v.formula)) return false;
  const fr = isObj(v.formula) ? v.formula.formula_rules : null;
  if (fr !== undefined && fr !== null) {
    if (!Array.isArray(fr)) return false;
    for (const r of fr) {
      if (!isObj(r) || !isStr(r.unit_trigger_formula ?? "")) return false;
      const m = r.ix_units_rules;
      if (m !== undefined && m !== null && !(isObj(m) && Object.values(m).every(isStr))) return false;
      if (r.ix_units !== undefined && r.ix_units !== null && !(Array.isArray(r.ix_units) && r.ix_units.every(isStr))) return false;
    }
  }
  for (const k of ["min_value", "max_value"]) if (v[k] !== undefined && v[k] !== null && typeof v[k] !== "number") return false;
  return true;
}

export type Parsed = { ok: true; file: ParamFile; index: boolean } | { ok: false };

// The text of a file as a parameter file, or nothing: a file that is not
// JSON or not of this shape is refused whole, so no part of it is used.
export function parseParamFile(text: string): Parsed {
  let j: unknown;
  try {
    j = JSON.parse(text);
  } catch {
    return { ok: false };
  }
  if (!isObj(j)) return { ok: false };
  if (!isStr(j.model) || !isStr(j.version) || !isStr(j.dat ?? "")) return { ok: false };
  if (!isStr(j.create_time ?? "") || !isStr(j.update_time ?? "")) return { ok: false };
  if (!Array.isArray(j.data)) return { ok: false };
  const seen = new Set<number>();
  for (const r of j.data) {
    if (!isObj(r) || typeof r.index !== "number" || !Number.isInteger(r.index) || r.index <= 0) return { ok: false };
    if (!isStr(r.ix_name ?? "")) return { ok: false };
    if (r.val !== undefined && r.val !== null && !isValue(r.val)) return { ok: false };
    if (seen.has(r.index)) return { ok: false };
    seen.add(r.index);
  }
  if (j.ixs !== undefined && j.ixs !== null && !(Array.isArray(j.ixs) && j.ixs.every(checkIx))) return { ok: false };
  if (j.deeps !== undefined && j.deeps !== null) {
    if (!isObj(j.deeps)) return { ok: false };
    for (const [k, v] of Object.entries(j.deeps)) if (!/^\d+$/.test(k) || !isValue(v)) return { ok: false };
  }
  const index = j.ixs === undefined && j.deeps === undefined && (j.data as FileRow[]).every((r) => r.val === undefined);
  const file: ParamFile = {
    model: j.model as string,
    version: j.version as string,
    dat: (j.dat as string) ?? "",
    data: (j.data as FileRow[]).map((r) => ({ ...r })),
    create_time: (j.create_time as string) ?? "",
    update_time: (j.update_time as string) ?? "",
  };
  if (Array.isArray(j.ixs)) file.ixs = j.ixs as DatIX[];
  if (isObj(j.deeps)) file.deeps = j.deeps;
  return { ok: true, file, index };
}

// Two values compared as the comparison shows them: integers as numbers, text as text.
export function sameValue(a: unknown, b: unknown, integer: boolean): boolean {
  if (a === undefined || b === undefined || a === null || b === null) return a === b;
  return integer ? Number(a) === Number(b) : String(a) === String(b);
}
