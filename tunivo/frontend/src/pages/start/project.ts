// The open project as the program holds it: its configuration taken back
// when the page lost its own (a reload), and whether a save really wrote.
import type { DpjRecord } from "./scan";

// The configuration's keys of the current project record; the rest of it is
// the project's record (key, name, file, time) and its "active" mark.
const CFG_KEYS = ["dtxs", "simulated_devices", "conn", "watchIXs", "waveCFGs", "dtxDatCFGs", "unitSettingCFG"] as const;

export interface ProjectCfg {
  dtxs: any[];
  simulated_devices: any[];
  conn: Record<string, unknown>;
  devNO: number | null;
  [k: string]: unknown;
}

// The configuration of the current project that GetDevDPJ answered; null
// when none is open or it holds no device.
export function cfgOfDevDpj(data: unknown): ProjectCfg | null {
  if (!data || typeof data !== "object" || Array.isArray(data)) return null;
  const d = data as Record<string, unknown>;
  const out: Record<string, unknown> = {};
  for (const k of CFG_KEYS) if (d[k] !== undefined && d[k] !== null) out[k] = d[k];
  const dtxs = Array.isArray(out.dtxs) ? out.dtxs : [];
  const sims = Array.isArray(out.simulated_devices) ? out.simulated_devices : [];
  if (!dtxs.length && !sims.length) return null;
  const first = dtxs[0] as { no?: unknown } | undefined;
  return {
    ...out,
    dtxs,
    simulated_devices: sims,
    conn: out.conn && typeof out.conn === "object" ? (out.conn as Record<string, unknown>) : {},
    devNO: typeof first?.no === "number" ? first.no : null,
  };
}

export interface SaveStamp {
  drk: string;
  updated_ts: string | number | null;
}

// The active record's key and time, from a ListDPJ list.
export function activeStamp(list: DpjRecord[] | null | undefined): SaveStamp | null {
  const r = (Array.isArray(list) ? list : []).find((x) => x.active);
  return r ? { drk: r.drk ?? "", updated_ts: r.updated_ts ?? null } : null;
}

// A save that was answered ok wrote only when the project's record changed:
// a first save gives it a key, a later one a newer time. A cancelled file
// dialog is answered ok too, and changes neither.
export function savedSince(before: SaveStamp | null, after: SaveStamp | null): boolean {
  if (!after || !after.drk) return false;
  if (!before || before.drk !== after.drk) return true;
  return after.updated_ts !== before.updated_ts;
}
