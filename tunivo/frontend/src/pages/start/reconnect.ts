// Reconnecting an open project with new connection settings: the drives a
// new scan chose take the project's device id, and the stored configuration
// is kept unless the drive is another model. Also the workspace tab a project
// opens on.
import type { ScanDTX } from "./scan";

export function reconnectDrives(dtxs: ScanDTX[], devNO: number | null): ScanDTX[] {
  return dtxs.map((d) => (devNO === null ? d : { ...d, no: devNO }));
}

// The device map NewUART takes: device id → its DAT and station.
export function uartDats(dtxs: ScanDTX[]): Record<string, { dat_name: string; mc_no: number | null }> {
  const out: Record<string, { dat_name: string; mc_no: number | null }> = {};
  for (const d of dtxs) {
    if (d.no === undefined || d.no === null) continue;
    out[String(d.no)] = { dat_name: d.dat ?? "", mc_no: d.mc_no ?? null };
  }
  return out;
}

export interface Merge {
  // true: the new drives replace the whole stored configuration.
  replace: boolean;
  fields: { devNO: number | null; dtxs: ScanDTX[]; conn: Record<string, unknown> };
}

export function mergeReconnect(
  stored: { devNO: number | null; dtxs: ScanDTX[] },
  dtxs: ScanDTX[],
  conn: Record<string, unknown>,
): Merge {
  const before = stored.dtxs[0]?.name ?? "";
  const replace = !!dtxs.length && dtxs.some((d) => (d.name ?? "") !== before);
  return { replace, fields: { devNO: stored.devNO, dtxs, conn } };
}

// Workspace tab keys: device id, serial number ("-" without one), function.
export function tabKey(d: { no?: number | null; sn?: string | null } | undefined, fn: string): string {
  return `${d?.no ?? ""}::${d?.sn || "-"}::${fn}`;
}

// Opening a tab activates it where it is open, else appends it on the left.
export function openTab(
  s: [string[], string[], string, string, string],
  key: string,
): [string[], string[], string, string, string] {
  const [left, right, la, ra] = s;
  if (left.includes(key)) return [left, right, key, ra, key];
  if (right.includes(key)) return [left, right, la, key, key];
  return [[...left, key], right, key, ra, key];
}
