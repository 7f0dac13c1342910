// The position table: 32 rows of six objects each, the control register's
// fields, and the table file (a JSON map from decimal OD key to value).
export const ROWS = 32;
export const CURRENT_ROW_OD = 0x304400;
// Eight accelerations, then eight decelerations, chosen per row by index.
export const ACCEL_ODS = Array.from({ length: 8 }, (_, i) => 0x304201 + i);
export const DECEL_ODS = Array.from({ length: 8 }, (_, i) => 0x304209 + i);
export const FILE_EXT = "postable";
export const DEFAULT_FILE = "position_table.postable";

export type Column = "position" | "speed" | "delay" | "control" | "loops" | "remaining";
export const COLUMNS: readonly Column[] = ["position", "speed", "delay", "control", "loops", "remaining"];
// The drive counts the remaining loops itself: read, never written.
export const WRITABLE: readonly Column[] = ["position", "speed", "delay", "control", "loops"];

const BASE: Record<Column, number> = {
  position: 0x304211,
  speed: 0x304231,
  delay: 0x304301,
  control: 0x304321,
  loops: 0x304341,
  remaining: 0x304381,
};

export const odOf = (col: Column, row: number): number => BASE[col] + row;

export function cellOf(od: number): { col: Column; row: number } | null {
  for (const col of COLUMNS) {
    const row = od - BASE[col];
    if (row >= 0 && row < ROWS) return { col, row };
  }
  return null;
}

// Every row object, row by row.
export const ALL_ODS: readonly number[] = Array.from({ length: ROWS }, (_, r) => COLUMNS.map((c) => odOf(c, r))).flat();

export type Row = Record<Column, number>;
export const emptyRow = (): Row => ({ position: 0, speed: 0, delay: 0, control: 0, loops: 0, remaining: 0 });

// The rows from values by OD key; a missing value leaves the row's old one.
export function rowsWith(rows: Row[], values: Record<number, unknown>): Row[] {
  const out = rows.map((r) => ({ ...r }));
  for (const [k, v] of Object.entries(values)) {
    const c = cellOf(Number(k));
    const n = Number(v);
    if (c && v !== null && v !== undefined && v !== "" && Number.isFinite(n)) out[c.row][c.col] = n;
  }
  return out;
}

// The rows whose writable objects differ between two tables.
export function changedRows(before: Row[], after: Row[]): number[] {
  const out: number[] = [];
  for (let r = 0; r < ROWS; r++) if (WRITABLE.some((c) => before[r]?.[c] !== after[r]?.[c])) out.push(r);
  return out;
}

// The control register's fields (bit positions and widths).
export const CONTROL_FIELDS = {
  mode: [0, 2],
  trigger: [2, 2],
  accel: [4, 3],
  decel: [7, 3],
  jumpMode: [10, 2],
  jumpCondition: [12, 4],
  next: [16, 5],
} as const satisfies Record<string, readonly [number, number]>;
export type ControlField = keyof typeof CONTROL_FIELDS;

export function fieldOf(control: number, f: ControlField): number {
  const [at, width] = CONTROL_FIELDS[f];
  return Math.floor(control / 2 ** at) % 2 ** width;
}

// The register with one field replaced; a value wider than the field is cut.
export function withField(control: number, f: ControlField, v: number): number {
  const [at, width] = CONTROL_FIELDS[f];
  const old = fieldOf(control, f);
  const next = ((v % 2 ** width) + 2 ** width) % 2 ** width;
  return control - old * 2 ** at + next * 2 ** at;
}

// The writes of the edited rows, in row then column order.
export function rowWrites(rows: Row[], edited: Iterable<number>): Map<number, number> {
  const out = new Map<number, number>();
  for (const r of [...edited].sort((a, b) => a - b))
    if (r >= 0 && r < ROWS) for (const c of WRITABLE) out.set(odOf(c, r), rows[r][c]);
  return out;
}

// The table file: all six objects of all 32 rows (192 entries).
export function tableFile(rows: Row[]): string {
  const m: Record<string, number> = {};
  for (let r = 0; r < ROWS; r++) for (const c of COLUMNS) m[String(odOf(c, r))] = rows[r]?.[c] ?? 0;
  return JSON.stringify(m, null, 2);
}

// The values of a table file; null when it is no map of row objects to
// integers. Keys that are no row object are ignored.
export function parseTableFile(text: string): Record<number, number> | null {
  let j: unknown;
  try {
    j = JSON.parse(text);
  } catch {
    return null;
  }
  if (!j || typeof j !== "object" || Array.isArray(j)) return null;
  const out: Record<number, number> = {};
  for (const [k, v] of Object.entries(j as Record<string, unknown>)) {
    if (!/^\d+$/.test(k) || !cellOf(Number(k))) continue;
    if (typeof v !== "number" || !Number.isInteger(v)) return null;
    out[Number(k)] = v;
  }
  return Object.keys(out).length ? out : null;
}
