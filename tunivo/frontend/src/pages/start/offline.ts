// Offline projects: picking a device model from the series sheet, its user
// code, and the list of simulated devices with their station numbers.

export interface SheetDevice {
  device_name: string;
  dat: string;
  hardware?: string;
  power?: string;
  flange?: string;
  ip?: string;
  firmware_version?: string;
  [k: string]: unknown;
}

export interface SeriesSheet {
  name_mapping?: Record<string, string>;
  series_group?: { group_name: string; series: { series_name: string; devices: SheetDevice[] }[] }[];
}

export const FILTER_KEYS = ["hardware", "power", "flange", "ip"] as const;
export type FilterKey = (typeof FILTER_KEYS)[number];
export type Filters = Partial<Record<FilterKey, string>>;

export interface Narrowed {
  filters: Filters;
  options: Record<FilterKey, string[]>;
  device: SheetDevice | null;
}

// Each filter offers the distinct values of the devices still left and keeps
// its value only when it is among them, else takes the first.
export function narrow(devices: SheetDevice[], wanted: Filters): Narrowed {
  let left = devices;
  const filters: Filters = {};
  const options = {} as Record<FilterKey, string[]>;
  for (const k of FILTER_KEYS) {
    const values = [...new Set(left.map((d) => String(d[k] ?? "")))];
    options[k] = values;
    const v = wanted[k] !== undefined && values.includes(wanted[k]!) ? wanted[k]! : values[0];
    filters[k] = v;
    left = left.filter((d) => String(d[k] ?? "") === v);
  }
  return { filters, options, device: left.length === 1 ? left[0] : null };
}

// The user codes of user DATs that share the device DAT's first two parts.
export function userCodes(dat: string, userDats: string[]): number[] {
  const [a, b] = dat.split(".");
  if (a === undefined || b === undefined) return [];
  const codes = userDats
    .map((n) => n.split("."))
    .filter((p) => p.length > 2 && p[0] === a && p[1] === b)
    .map((p) => Number(p[2]))
    .filter((n) => Number.isInteger(n) && n >= 0);
  return [...new Set(codes)].sort((x, y) => x - y);
}

export const codeText = (n: number) => String(n).padStart(3, "0");

export interface OfflineDevice {
  no: number;
  mc_no: number | null;
  name: string;
  firmware_version?: string;
  dat: string;
  uuid?: string;
}

// The next device takes the largest station in the list + 1.
export function nextStation(list: OfflineDevice[]): number {
  return list.reduce((m, d) => Math.max(m, d.mc_no ?? 0), 0) + 1;
}

export type StationError = "empty" | "range" | "duplicate";

export function stationError(list: OfflineDevice[], index: number, v: number | null | undefined): StationError | null {
  if (v === null || v === undefined || Number.isNaN(v)) return "empty";
  if (!Number.isInteger(v) || v < 1 || v > 255) return "range";
  if (list.some((d, i) => i !== index && d.mc_no === v)) return "duplicate";
  return null;
}
