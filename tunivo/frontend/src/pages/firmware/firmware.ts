import type { ConnectParam } from "../../binding/types";
import { AUTO_STATION, formFromConn, NoType, type ConnForm } from "../start/conn";
import type { ScanDTX } from "../start/scan";
import type { BlueDevice } from "../start/blue";

// The firmware dialog's rules: the firmware description, the list of
// recent firmware files, the download's progress and its connection.

export interface FirmwareFile {
  name: string;
  desc: string;
  path: string;
}

export interface FirmwareInfo {
  id: string;
  checkCode: string; // hexadecimal
  models: string[];
}

// The description's words: the third is the firmware id, the fourth holds
// the check code after its first ".", the sixth the models after its first
// ":" (dots removed).
export function parseDesc(desc: string): FirmwareInfo {
  const words = desc.replace(/\r$/, "").split(" ");
  const fourth = words[3] ?? "";
  const dot = fourth.indexOf(".");
  const sixth = (words[5] ?? "").replaceAll(".", "");
  return {
    id: words[2] ?? "",
    checkCode: dot >= 0 ? fourth.slice(dot + 1) : "",
    models: sixth ? sixth.split(":").slice(1).filter(Boolean) : [],
  };
}

// The check code as the expected CRC; 0 when it is not hexadecimal.
export function crcOf(checkCode: string): number {
  if (!/^[0-9a-fA-F]{1,8}$/.test(checkCode)) return 0;
  return parseInt(checkCode, 16);
}

export const PATHS_KEY = "firmware_paths";
export const MAX_PATHS = 10;

// Most recent last, at most ten; a listed path stays where it is.
export function withPath(list: string[], path: string): string[] {
  if (!path || list.includes(path)) return list;
  return [...list, path].slice(-MAX_PATHS);
}

export function withoutPath(list: string[], path: string): string[] {
  return list.filter((p) => p !== path);
}

export function readPaths(storage: Pick<Storage, "getItem">): string[] {
  try {
    const v = JSON.parse(storage.getItem(PATHS_KEY) ?? "[]");
    return Array.isArray(v) ? v.filter((p): p is string => typeof p === "string").slice(-MAX_PATHS) : [];
  } catch {
    return [];
  }
}

export type BrushStep =
  | "brush_connect"
  | "brush_handshake"
  | "brush_match_firmware"
  | "brush_erase_eeprom"
  | "brush_write_eeprom"
  | "brush_end";

export const STEPS: BrushStep[] = [
  "brush_connect",
  "brush_handshake",
  "brush_match_firmware",
  "brush_erase_eeprom",
  "brush_write_eeprom",
  "brush_end",
];

export enum FirmwareStatus {
  Failed = 1,
  Running = 2,
  Done = 3,
}

export interface Progress {
  step: number; // index into STEPS
  percent: number; // of the writing
  elapsed: number | null; // seconds, at the end
  error: string;
  baud: number | null; // the rate the boot loader matched at
}

export const idleProgress = (): Progress => ({ step: -1, percent: 0, elapsed: null, error: "", baud: null });

// One "event:brush" applied to the progress.
export function nextProgress(p: Progress, step: string, value: unknown, error: string): Progress {
  const i = STEPS.indexOf(step as BrushStep);
  const out = { ...p, step: i >= 0 ? i : p.step, error: error || p.error };
  if (step === "brush_write_eeprom" && Array.isArray(value) && value.length === 2) {
    const [done, total] = value.map(Number);
    if (total > 0) out.percent = Math.round((done / total) * 100);
  }
  if (step === "brush_match_firmware" && typeof value === "number") out.baud = value;
  if (step === "brush_end" && typeof value === "number") {
    out.elapsed = value;
    if (!error) out.percent = 100;
  }
  return out;
}

export interface BrushDevice {
  uuid: string;
  no: number; // the station the scan found the drive at (-1: boot loader at 127)
  baud_rate: number;
  hi_boot: string;
  ble_addr?: string;
  ble_name?: string;
}

// The device a scan found. On RS232 a drive found in its boot loader
// answered at the rate its boot loader listens at: that rate becomes the
// download rate (returned), and the device keeps no line rate of its own.
export function foundDevice(d: ScanDTX, connType: string): { device: BrushDevice; downloadBaud: number | null } {
  const device: BrushDevice = { uuid: d.uuid ?? "", no: stationOf(d), baud_rate: Number(d.baud_rate ?? 0), hi_boot: d.hi_boot ?? "" };
  if (connType !== "RS232" || !device.hi_boot || !device.baud_rate) return { device, downloadBaud: null };
  return { device: { ...device, baud_rate: 0 }, downloadBaud: device.baud_rate };
}

// A drive of the Bluetooth list. Its "no" is a device id the scan drew, not a
// station: the drive is reached at the station number it reported, or, when
// it reported none (a boot loader, a failed read), at the wildcard station
// the scan identified it at. The address comes from the row, else from the
// project's connection.
export function blueDevice(d: BlueDevice, connAddr?: string): BrushDevice {
  const mc = typeof d.mc_no === "number" && d.mc_no > 0 && d.mc_no <= 126 ? d.mc_no : -1;
  return {
    uuid: d.uuid ?? "",
    no: mc,
    baud_rate: 0,
    hi_boot: d.hi_boot ?? "",
    ble_addr: d.ble_addr || connAddr || "",
    ble_name: d.ble_name ?? "",
  };
}

// The connection the download opens when no project's session serves it;
// on CAN FD with both rates, the sample points in tenths of a percent and
// the client id.
export function brushConn(
  form: {
    conn_type: string;
    conn_protocol: string;
    com: string;
    baud_rate?: number;
    client_id?: number;
    nominal_baud?: number;
    nominal_sample?: number;
    data_baud?: number;
    data_sample?: number;
  },
  dev: BrushDevice,
  baudDownload: number,
): ConnectParam {
  // A drive in its boot loader on RS232 is reached at the download rate.
  const bootRS232 = form.conn_type === "RS232" && !!dev.hi_boot && !dev.baud_rate && baudDownload > 0;
  const conn: ConnectParam = {
    conn_type: form.conn_type,
    conn_protocol: form.conn_protocol,
    com: form.com,
    baud_rate: bootRS232 ? baudDownload : dev.baud_rate || form.baud_rate || baudDownload || 0,
    baud_download: baudDownload,
    no: dev.no,
  };
  if (form.conn_type === "bluetooth") {
    // The Bluetooth link has no line rate of its own.
    conn.baud_rate = 0;
    conn.ble_addr = dev.ble_addr ?? "";
    conn.ble_name = dev.ble_name ?? "";
  }
  if (form.conn_protocol === "pcanFD") {
    conn.nominal_baud = form.nominal_baud ?? 0;
    conn.nominal_sample = Math.round(10 * (form.nominal_sample || 80));
    conn.data_baud = form.data_baud ?? 0;
    conn.data_sample = Math.round(10 * (form.data_sample || 75));
    conn.client_id = form.client_id ?? 0;
    if (!dev.baud_rate && conn.nominal_baud) conn.baud_rate = conn.nominal_baud;
  }
  return conn;
}

// The station a device is downloaded at: its own number when it has one.
export const stationOf = (d: ScanDTX): number => Number(d.mc_no ?? d.no ?? 0);

// With a project open the dialog works on its connection: automatic rate
// when the connection holds none, the first device's station, automatic
// when that is the wildcard.
export function projectForm(conn: Record<string, unknown>, dtxs: ScanDTX[]): ConnForm {
  const f = formFromConn(conn);
  const rate = Number(conn.baud_rate ?? 0);
  f.baud_rate_auto = !(rate > 0);
  const first = dtxs[0];
  const no = first ? stationOf(first) : AUTO_STATION;
  f.no_type = NoType.Single;
  if (no === AUTO_STATION || no < 0) {
    f.no_auto = true;
  } else {
    f.no_auto = false;
    f.no = no;
  }
  return f;
}

// A download's answer (the drive's new identity) over the device with the
// same uuid; it is no longer in its boot loader.
export function withNewRecord<T extends ScanDTX>(list: T[], uuid: string, rec: Partial<ScanDTX>): T[] {
  return list.map((d) => (d.uuid === uuid ? { ...d, ...rec, uuid, hi_boot: "" } : d));
}
