// The connection form's rules: kinds, protocols, bit-rate tables, station
// settings, the port list order, and how a filled form becomes a scan.

export type ConnType = "RS232" | "RS485" | "CAN" | "bluetooth";

export interface Choice<T = string | number> {
  label: string;
  value: T;
}

export const CONN_TYPES: Choice<ConnType>[] = [
  { label: "RS232", value: "RS232" },
  { label: "RS485", value: "RS485" },
  { label: "CAN", value: "CAN" },
  // Shown as the catalogue's word for Bluetooth.
  { label: "bluetooth", value: "bluetooth" },
];

export const PROTOCOLS: Record<ConnType, Choice<string>[]> = {
  RS232: [{ label: "velor_RS232", value: "RS232" }],
  RS485: [{ label: "velor_RS232", value: "RS232" }],
  CAN: [
    { label: "peakCAN", value: "PCAN" },
    { label: "peakCAN_FD", value: "pcanFD" },
    { label: "chuangxinCAN", value: "CXCAN" },
  ],
  bluetooth: [{ label: "bluetooth", value: "bluetooth" }],
};

const SERIAL_RATES: Choice<number>[] = [
  { label: "9600", value: 9600 },
  { label: "19200", value: 19200 },
  { label: "38400", value: 38400 },
  { label: "115200", value: 115200 },
  { label: "500 KBit/s", value: 500000 },
  { label: "1 MBit/s", value: 1000000 },
];
const CAN_RATES: Choice<number>[] = [
  { label: "50 KBit/s", value: 50000 },
  { label: "125 KBit/s", value: 125000 },
  { label: "250 KBit/s", value: 250000 },
  { label: "500 KBit/s", value: 500000 },
  { label: "1 MBit/s", value: 1000000 },
];

interface RateTable {
  default: number;
  choices: Choice<number>[];
}

const RATE_TABLES: Record<string, RateTable> = {
  RS232: { default: 38400, choices: SERIAL_RATES },
  RS485: { default: 38400, choices: [...SERIAL_RATES, { label: "2.5 MBit/s", value: 2500000 }] },
  PCAN: { default: 500000, choices: CAN_RATES },
  CXCAN: { default: 500000, choices: CAN_RATES },
};

export const FD_NOMINAL_RATES: Choice<number>[] = [
  { label: "1 MBit/s", value: 1000000 },
  { label: "500 KBit/s", value: 500000 },
  { label: "250 KBit/s", value: 250000 },
];
export const FD_DATA_RATES: Choice<number>[] = [
  { label: "5 MBit/s", value: 5000000 },
  { label: "4 MBit/s", value: 4000000 },
  { label: "2 MBit/s", value: 2000000 },
];

export const MAX_STATION = 126;
// The station a single automatic scan asks: every drive answers it.
export const AUTO_STATION = 127;

export enum NoType {
  Single = 0,
  Multi = 1,
  All = 2,
}

export interface ConnForm {
  conn_type: ConnType;
  conn_protocol: string;
  com: string;
  baud_rate?: number;
  baud_rate_auto: boolean;
  client_id?: number;
  nominal_baud?: number;
  nominal_sample?: number;
  data_baud?: number;
  data_sample?: number;
  no_type: NoType;
  no_auto: boolean;
  no?: number | null;
  start_no?: number | null;
  end_no?: number | null;
}

// The rate table: by kind for RS485 (its line takes faster rates), else by protocol.
export function rateTable(connType: ConnType, protocol: string): RateTable | undefined {
  return RATE_TABLES[connType === "RS485" ? "RS485" : protocol];
}

export function isFD(protocol: string): boolean {
  return protocol === "pcanFD";
}

export function defaultForm(connType: ConnType = "RS232"): ConnForm {
  const protocol = PROTOCOLS[connType][0].value;
  return {
    conn_type: connType,
    conn_protocol: protocol,
    com: "",
    baud_rate: rateTable(connType, protocol)?.default,
    baud_rate_auto: true,
    client_id: 125,
    nominal_baud: 1000000,
    nominal_sample: 80,
    data_baud: 5000000,
    data_sample: 75,
    no_type: NoType.Single,
    no_auto: true,
    no: null,
    start_no: 0,
    end_no: MAX_STATION,
  };
}

// A new kind takes its first protocol and that table's default rate; a plain
// serial line knows one station only.
export function withConnType(f: ConnForm, connType: ConnType): ConnForm {
  const protocol = PROTOCOLS[connType][0].value;
  return {
    ...f,
    conn_type: connType,
    conn_protocol: protocol,
    com: "",
    baud_rate: rateTable(connType, protocol)?.default,
    no_type: connType === "RS232" ? NoType.Single : f.no_type,
  };
}

export function withProtocol(f: ConnForm, protocol: string): ConnForm {
  const table = rateTable(f.conn_type, protocol);
  const keep = table?.choices.some((c) => c.value === f.baud_rate);
  return { ...f, conn_protocol: protocol, com: "", baud_rate: keep ? f.baud_rate : table?.default };
}

export function withNoType(f: ConnForm, t: NoType): ConnForm {
  if (f.conn_type === "RS232" && t !== NoType.Single) return f;
  if (t === NoType.All) return { ...f, no_type: t, start_no: 0, end_no: MAX_STATION };
  return { ...f, no_type: t };
}

export function noTypeDisabled(connType: ConnType, t: NoType): boolean {
  return connType === "RS232" && t !== NoType.Single;
}

export type FormError = "station_required" | "station_range" | "range_order" | "range_required" | "port_required";

// Why a form cannot start a scan, or null when it can.
export function validateForm(f: ConnForm): FormError | null {
  if (f.conn_type === "bluetooth") return null;
  if (!f.com) return "port_required";
  const inRange = (n: number | null | undefined) => Number.isInteger(n) && n! >= 0 && n! <= MAX_STATION;
  if (f.no_type === NoType.Single) {
    if (f.no_auto) return null;
    if (f.no === null || f.no === undefined) return "station_required";
    return inRange(f.no) ? null : "station_range";
  }
  if (f.no_type === NoType.Multi) {
    if (f.start_no === null || f.start_no === undefined || f.end_no === null || f.end_no === undefined)
      return "range_required";
    if (!inRange(f.start_no) || !inRange(f.end_no)) return "station_range";
    if (f.start_no > f.end_no) return "range_order";
  }
  return null;
}

export function stationRange(f: ConnForm): [number, number] {
  if (f.no_type === NoType.Single) {
    if (f.no_auto || f.no === null || f.no === undefined) return [AUTO_STATION, AUTO_STATION];
    return [f.no, f.no];
  }
  if (f.no_type === NoType.All) return [0, MAX_STATION];
  return [f.start_no ?? 0, f.end_no ?? MAX_STATION];
}

export interface ScanArgs {
  connType: string;
  protocol: string;
  com: string;
  baud: number;
  stations: [number, number];
  extra: Record<string, unknown>;
}

// The arguments of ScanDTXs for a valid form. A rate of 0 asks the scan to
// find the drive's rate.
export function scanArgs(f: ConnForm): ScanArgs {
  const auto = f.baud_rate_auto;
  let baud = auto ? 0 : (f.baud_rate ?? 0);
  let extra: Record<string, unknown> = {};
  if (isFD(f.conn_protocol)) {
    baud = auto ? 0 : (f.nominal_baud ?? 0);
    extra = {
      data_baud: auto ? 0 : (f.data_baud ?? 0),
      nominal_baud: auto ? 0 : (f.nominal_baud ?? 0),
      data_sample: Math.round(10 * (f.data_sample || 75)),
      nominal_sample: Math.round(10 * (f.nominal_sample || 80)),
      client_id: f.client_id ?? 0,
    };
  }
  return {
    connType: f.conn_type,
    protocol: f.conn_protocol,
    com: f.com,
    baud,
    stations: stationRange(f),
    extra,
  };
}

const HAN = /[\u3400-\u9fff\uf900-\ufaff]/;

// How a port is shown: its description, with the port's own name beside it
// unless the description already holds it (on Linux the description may be
// only a driver's name, the same for every port).
export function portLabel(name: string, desc: string | null | undefined): string {
  const d = (desc ?? "").trim();
  if (!d || d === name) return name;
  return d.includes(name) ? d : `${d} (${name})`;
}

// The ports to offer, labelled by description and name, Latin labels first,
// each part sorted by label.
export function portChoices(ports: Record<string, string> | null | undefined): Choice<string>[] {
  const list = Object.entries(ports ?? {}).map(([name, desc]) => ({
    label: portLabel(name, typeof desc === "string" ? desc : ""),
    value: name,
  }));
  return list.sort((a, b) => {
    const ha = HAN.test(a.label) ? 1 : 0;
    const hb = HAN.test(b.label) ? 1 : 0;
    if (ha !== hb) return ha - hb;
    return a.label < b.label ? -1 : a.label > b.label ? 1 : 0;
  });
}

const num = (v: unknown): number | undefined => (typeof v === "number" && Number.isFinite(v) ? v : undefined);
const station = (v: unknown): number | undefined => {
  const n = num(v);
  return n !== undefined && Number.isInteger(n) && n >= 0 && n <= MAX_STATION ? n : undefined;
};
// A sample point as the form shows it (50..100 %); the connection keeps it
// in tenths of a percent.
const samplePoint = (v: unknown): number | undefined => {
  const n = num(v);
  if (n === undefined || n <= 0) return undefined;
  const p = n > 100 ? n / 10 : n;
  return p >= 50 && p <= 100 ? p : undefined;
};

// A stored connection as the form's starting point: its kind, port and
// rate, the CAN FD figures and the station settings, each only when valid.
export function formFromConn(conn: Record<string, unknown> | null | undefined): ConnForm {
  const type = (conn?.conn_type as ConnType) ?? "RS232";
  const base = defaultForm(PROTOCOLS[type] ? type : "RS232");
  if (!conn || !PROTOCOLS[type]) return base;
  const f: ConnForm = { ...base };
  if (typeof conn.conn_protocol === "string" && PROTOCOLS[type].some((p) => p.value === conn.conn_protocol))
    f.conn_protocol = conn.conn_protocol;
  if (typeof conn.com === "string") f.com = conn.com;
  const rate = num(conn.baud_rate);
  if (rate !== undefined && rate > 0) f.baud_rate = rate;
  if (typeof conn.baud_rate_auto === "boolean") f.baud_rate_auto = conn.baud_rate_auto;
  if (isFD(f.conn_protocol)) {
    const id = num(conn.client_id);
    if (id !== undefined && id >= 1 && id <= 127) f.client_id = id;
    const nominal = num(conn.nominal_baud);
    if (nominal && FD_NOMINAL_RATES.some((c) => c.value === nominal)) f.nominal_baud = nominal;
    const data = num(conn.data_baud);
    if (data && FD_DATA_RATES.some((c) => c.value === data)) f.data_baud = data;
    f.nominal_sample = samplePoint(conn.nominal_sample) ?? f.nominal_sample;
    f.data_sample = samplePoint(conn.data_sample) ?? f.data_sample;
  }
  if (type === "bluetooth") return f;
  const nt = num(conn.no_type);
  if (nt === NoType.Single || nt === NoType.Multi || nt === NoType.All) f.no_type = type === "RS232" ? NoType.Single : nt;
  // The program's own "no" of a scanned connection is 0, not a chosen
  // station: it counts only beside a stored choice of a fixed station.
  if (conn.no_auto === false && station(conn.no) !== undefined) {
    f.no_auto = false;
    f.no = station(conn.no);
  }
  const from = station(conn.start_no);
  const to = station(conn.end_no);
  if (f.no_type === NoType.Multi && from !== undefined && to !== undefined && from <= to) {
    f.start_no = from;
    f.end_no = to;
  }
  return f;
}
