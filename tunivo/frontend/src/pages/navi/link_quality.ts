// The footer's link-quality icon and tooltip from the session's quality
// reports ("event:uart:quality").
import { rateTable, type ConnType } from "../start/conn";

export interface UartQuality {
  delay?: number;
  jitter?: number;
  packet_loss?: number;
  data_throughput?: number;
  bus_load?: string | number;
}

export type LinkLevel = "0" | "1" | "2" | "3" | "4";

// null: no report since the link came up.
export function linkLevel(connected: boolean, q: UartQuality | null): LinkLevel {
  if (!connected) return "0";
  if (!q) return "4";
  const loss = Number(q.packet_loss ?? 0);
  if (loss > 2) return "1";
  if (loss > 1) return "2";
  if (Number(q.delay ?? 0) > 20) return "3";
  return "4";
}

const fix2 = (v: unknown) => (Number.isFinite(Number(v)) ? Number(v) : 0).toFixed(2);

export const msText = (v: unknown) => `${fix2(v)} ms`;
export const percentText = (v: unknown) => `${fix2(v)} %`;

export function throughputText(bytesPerSecond: unknown): string {
  const b = Number.isFinite(Number(bytesPerSecond)) ? Number(bytesPerSecond) : 0;
  if (b < 1024) return `${b.toFixed(2)} Byte/s`;
  if (b < 1048576) return `${(b / 1024).toFixed(2)} KB/s`;
  return `${(b / 1048576).toFixed(2)} MB/s`;
}

// A CAN FD rate with its sample point, which the connection keeps in tenths
// of a percent: "1M 80%", "500K 87.5%".
export function fdRateText(baud: unknown, sample: unknown): string {
  const b = Number(baud);
  if (!Number.isFinite(b) || b <= 0) return "";
  const rate = b >= 1_000_000 ? `${b / 1_000_000}M` : b >= 1000 ? `${b / 1000}K` : String(b);
  const s = Number(sample);
  return Number.isFinite(s) && s > 0 ? `${rate} ${s / 10}%` : rate;
}

// The label of the connection's bit rate in its rate table, else the number.
export function baudLabel(conn: Record<string, unknown> | null | undefined): string {
  const rate = Number(conn?.baud_rate);
  if (!conn || !Number.isFinite(rate) || rate <= 0) return "";
  const table = rateTable(conn.conn_type as ConnType, String(conn.conn_protocol ?? ""));
  const c = table?.choices.find((x) => x.value === rate);
  return c ? String(c.label) : String(rate);
}

export interface TipLine {
  id: "delay" | "jitter" | "loss" | "throughput" | "clientId" | "baud" | "nominalBaud" | "dataBaud" | "busLoad";
  text: string;
}

// The tooltip's figures after the connection line; the connection's own
// lines only when known.
export function qualityLines(q: UartQuality | null, conn: Record<string, unknown> | null | undefined): TipLine[] {
  const out: TipLine[] = [
    { id: "delay", text: msText(q?.delay) },
    { id: "jitter", text: msText(q?.jitter) },
    { id: "loss", text: percentText(q?.packet_loss) },
    { id: "throughput", text: throughputText(q?.data_throughput) },
  ];
  const c = conn ?? {};
  if (typeof c.client_id === "number" && c.client_id > 0) out.push({ id: "clientId", text: String(c.client_id) });
  const fd = c.conn_protocol === "pcanFD";
  const baud = fd ? "" : baudLabel(c);
  if (baud) out.push({ id: "baud", text: baud });
  const nominal = fd ? fdRateText(c.nominal_baud, c.nominal_sample) : "";
  if (nominal) out.push({ id: "nominalBaud", text: nominal });
  const data = fd ? fdRateText(c.data_baud, c.data_sample) : "";
  if (data) out.push({ id: "dataBaud", text: data });
  if (q?.bus_load !== undefined && q.bus_load !== null && q.bus_load !== "") out.push({ id: "busLoad", text: String(q.bus_load) });
  return out;
}
