// What the connection dialog makes of the scan reports and of the project
// records: found and failed drives, the progress line, the recent list.

export interface ScanDTX {
  no?: number;
  mc_no?: number;
  name?: string;
  version?: string;
  sn?: string;
  mach?: number;
  dat?: string;
  ng?: string;
  hi_boot?: string;
  uuid?: string;
  [k: string]: unknown;
}

export interface ScanACK {
  progress?: number;
  progress_type?: string;
  done?: boolean;
  err?: unknown;
  conn?: Record<string, unknown> | null;
  dtxs?: ScanDTX[] | null;
}

export interface ScanView {
  running: boolean;
  // Rounded percent, shown once the scan is done.
  progress: number;
  // The scan ended with an error (its text is not carried) or without a
  // drive: either way it must not look like a success.
  failed: boolean;
  // The scan ended with an error, not only without a drive.
  errored: boolean;
  found: ScanDTX[];
  failures: ScanDTX[];
  conn: Record<string, unknown> | null;
}

export const idleScan = (): ScanView => ({
  running: false,
  progress: 0,
  failed: false,
  errored: false,
  found: [],
  failures: [],
  conn: null,
});

// A drive counts as found when it told its name, serial number and version.
export function isFound(d: ScanDTX): boolean {
  return !!d.name && !!d.sn && !!d.version;
}

// Each report replaces the whole state: the record carries the scan so far.
export function scanView(ack: ScanACK | null | undefined, err: unknown): ScanView {
  const a = ack ?? {};
  const dtxs = Array.isArray(a.dtxs) ? a.dtxs : [];
  const p = Number(a.progress);
  const found = dtxs.filter(isFound);
  return {
    running: !a.done,
    progress: Number.isFinite(p) ? Math.max(0, Math.min(100, Math.round(p))) : 0,
    failed: !!a.done && (isSet(a.err) || isSet(err) || found.length === 0),
    errored: !!a.done && (isSet(a.err) || isSet(err)),
    found,
    failures: dtxs.filter((d) => !isFound(d)),
    conn: a.conn ?? null,
  };
}

// Errors travel as an empty object; no error as null.
function isSet(e: unknown): boolean {
  return e !== null && e !== undefined && e !== false && e !== "";
}

export type FailReason = "rate" | "no_reply";

export function failReason(d: ScanDTX): FailReason {
  return d.ng === "ng_rate_fail" ? "rate" : "no_reply";
}

export function stationText(n: number | undefined): string {
  return n === undefined || n === null || n === 127 ? "-" : String(n);
}

// Two characters packed into 16 bits, low byte first; 0 is no motor. A code
// that is not two printable characters is shown as its number, never as
// control characters.
export function machText(mach: number | undefined): string {
  if (!mach) return "-";
  const codes = [mach & 0xff, (mach >> 8) & 0xff].filter((c) => c !== 0);
  if (codes.every((c) => c >= 0x20 && c <= 0x7e)) return String.fromCharCode(...codes);
  return `0x${(mach & 0xffff).toString(16).toUpperCase().padStart(4, "0")}`;
}

// The form fields a report updates: CAN FD learns both rates and the client
// id; other links show the rate found when the rate was automatic.
export function formFromReport(
  conn: Record<string, unknown> | null | undefined,
  fd: boolean,
  rateAuto: boolean,
): Record<string, number> {
  if (!conn) return {};
  const out: Record<string, number> = {};
  const num = (k: string) => (typeof conn[k] === "number" ? (conn[k] as number) : undefined);
  if (fd) {
    for (const k of ["nominal_baud", "data_baud", "client_id"]) {
      const v = num(k);
      if (v !== undefined) out[k] = v;
    }
  } else if (rateAuto) {
    const v = num("baud_rate");
    if (v !== undefined) out.baud_rate = v;
  }
  return out;
}

// Rows offered for selection at first: the found drives that have a DAT.
export function initialSelection(found: ScanDTX[]): number[] {
  return found.map((d, i) => (d.dat ? i : -1)).filter((i) => i >= 0);
}

let uuidSeq = 0;
export function newUuid(): string {
  const c = globalThis.crypto as Crypto | undefined;
  if (c && typeof c.randomUUID === "function") return c.randomUUID();
  return `dev-${Date.now().toString(36)}-${(++uuidSeq).toString(36)}`;
}

// The drives a new project takes: device id = station, and a uuid each.
export function chosenDrives(found: ScanDTX[], selected: number[]): ScanDTX[] {
  return selected
    .filter((i) => i >= 0 && i < found.length && !!found[i].dat)
    .map((i) => {
      const d = found[i];
      const mc = d.mc_no ?? d.no;
      return { ...d, no: d.no ?? mc, mc_no: mc, uuid: d.uuid || newUuid() };
    });
}

export interface DpjRecord {
  drk: string;
  name?: string;
  file_path?: string;
  active?: boolean;
  updated_ts?: string | number | null;
  conn?: unknown;
  [k: string]: unknown;
}

// Records with a connection first; the rest keep their order.
export function orderRecords(list: DpjRecord[] | null | undefined): DpjRecord[] {
  const l = Array.isArray(list) ? list : [];
  const hasConn = (r: DpjRecord) => !!r.conn && !(typeof r.conn === "object" && Object.keys(r.conn).length === 0);
  return [...l.filter(hasConn), ...l.filter((r) => !hasConn(r))];
}

// year/month/day, "-" without a usable time (an unsaved project has 0).
export function dateText(ts: DpjRecord["updated_ts"]): string {
  if (ts === null || ts === undefined || ts === "" || ts === 0) return "-";
  const d = new Date(typeof ts === "number" ? ts : String(ts));
  if (Number.isNaN(d.getTime())) return "-";
  const p = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}/${p(d.getMonth() + 1)}/${p(d.getDate())}`;
}

// The folder of a package file: the path without its last part, "\" and "/"
// both taken as separators, joined with "/".
export function folderOf(path: string): string {
  const parts = path.split(/[\\/]/);
  parts.pop();
  return parts.join("/");
}

export interface RecordActions {
  open: boolean;
  close: boolean;
  saveAs: boolean;
  save: boolean;
  remove: boolean;
  openFolder: boolean;
}

export function recordActions(r: DpjRecord, anyActive: boolean): RecordActions {
  const saved = !!r.file_path;
  return {
    open: !anyActive,
    close: !!r.active,
    saveAs: !!r.active && saved,
    save: !!r.active,
    remove: !r.active && saved,
    openFolder: saved,
  };
}
