// A DAT row as the program hands it to the page, and the small facts about
// its data type the screens share.

export interface FormulaRule {
  unit_trigger_formula: string;
  has_trigger: boolean;
  ix_units_rules: Record<string, string> | null;
  ix_units: string[] | null;
}

export interface Formula {
  base_unit?: string;
  units?: string[] | null;
  fr?: boolean;
  od?: number;
  formula_rules: FormulaRule[] | null;
}

export interface UxEntry {
  condition: string;
  key: string;
  opt_cfg: Record<string, string> | null;
}

export interface IxUX {
  type: string;
  data: UxEntry[] | null;
}

export interface DatIX {
  index: number;
  ix_name: string;
  data_type: string;
  raw_type: string[] | null;
  min_value: number | null;
  max_value: number | null;
  formula: Formula | null;
  ris: string[] | null;
  ux: IxUX | null;
  modbus_addr?: string;
  description?: string;
  comment?: string;
  r: boolean;
  w: boolean;
  l: boolean;
  b: boolean;
  n: boolean;
  p?: boolean;
  t?: boolean;
  m?: boolean;
}

const WIDTH: Record<string, number> = {
  Integer8: 1,
  Unsigned8: 1,
  Integer16: 2,
  Unsigned16: 2,
  Integer32: 4,
  Unsigned32: 4,
};

export const isIntegerType = (t: string): boolean => Object.hasOwn(WIDTH, t);
export const isUnsignedType = (t: string): boolean => t.startsWith("Unsigned") && isIntegerType(t);
export const byteWidth = (t: string): number => WIDTH[t] ?? 4;
export const bitWidth = (t: string): number => byteWidth(t) * 8;

// The OD key in upper-case hexadecimal, six digits.
export const odHex = (od: number): string => od.toString(16).toUpperCase().padStart(6, "0");

// The list of OD keys a row's ris names.
export function risKeys(ix: Pick<DatIX, "ris">): number[] {
  return (ix.ris ?? []).map((h) => parseInt(h, 16)).filter((n) => Number.isFinite(n));
}
