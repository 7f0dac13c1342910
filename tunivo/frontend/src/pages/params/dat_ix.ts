// A DAT row as the program hands it to the page, and the small facts about
// its data type the screens share.
import { byteWidth, isIntegerType } from "../../services/values";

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

export { byteWidth, isIntegerType };
export const isUnsignedType = (t: string): boolean => t.startsWith("Unsigned") && isIntegerType(t);
export const bitWidth = (t: string): number => byteWidth(t) * 8;

// The OD key in upper-case hexadecimal, six digits.
export const odHex = (od: number): string => od.toString(16).toUpperCase().padStart(6, "0");

// The list of OD keys a row's ris names.
export function risKeys(ix: Pick<DatIX, "ris">): number[] {
  return (ix.ris ?? []).map((h) => parseInt(h, 16)).filter((n) => Number.isFinite(n));
}
