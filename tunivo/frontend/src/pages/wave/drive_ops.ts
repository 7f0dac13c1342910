// What the oscilloscope asks of the drive and the DAT: the sampling settings
// written to the scope objects, the sources and figures read back before a
// capture, and the channel rows a capture is decoded with.
import { GetDatCFG, GetDatIXs, GetOdVal, StopTakeWave, WriteODVal } from "../../binding/app";
import type { ACK } from "../../binding/types";
import { natural } from "./natural";
import { risKeys, type DatIX } from "../params/dat_ix";
import { convert, chooseRule, isRawUnit, shownUnit, unitsOf } from "../params/units";
import { fixedEnv } from "../params/row_env";
import { allocate, PAIR_ODS, SCOPE, SLOT_ODS, sourceOds, triggerMode, type Edge, type Layout } from "./scope_od";

export interface ScopeDat {
  layout: Layout;
  // Sources offered as common objects.
  common: number[];
  // Stored sampling settings of the DAT.
  presets: DatPreset[];
}

export interface DatPreset {
  num: number;
  tpl_name: string;
  ch_cfg: Record<string, number>;
  spl_cfg: Record<string, number>;
  trig_cfg: Record<string, number | string>;
}

const okData = (r: ACK | null | undefined) => (r && r.ok ? r.data : undefined);

export async function loadScopeDat(no: number): Promise<ScopeDat> {
  const [cfg, common, presets, eight] = await Promise.all([
    GetDatCFG(no, "Config").catch(() => null),
    GetDatCFG(no, "Common_ScopeOD").catch(() => null),
    GetDatCFG(no, "Scope_AutoSettings").catch(() => null),
    GetDatIXs(no, [0x230014], false).catch(() => null),
  ]);
  const rows = okData(cfg);
  const spand = Array.isArray(rows) && rows.some((r) => r?.key === "Scope_Spand" && String(r.value).trim() === "2");
  const e = okData(eight);
  return {
    // A drive has slots 5 to 8 when its DAT has their objects.
    layout: { eight: Array.isArray(e) && e.some((ix: DatIX) => ix?.index === 0x230014), spand },
    common: Array.isArray(okData(common)) ? (okData(common) as unknown[]).map(Number).filter((n) => n > 0) : [],
    presets: Array.isArray(okData(presets)) ? (okData(presets) as DatPreset[]) : [],
  };
}

export async function datRows(no: number, ods: number[], withDeps: boolean): Promise<DatIX[] | null> {
  if (!ods.length) return [];
  const r = await GetDatIXs(no, ods, withDeps).catch(() => null);
  const d = okData(r);
  return Array.isArray(d) ? (d as DatIX[]) : null;
}

export async function readInt(no: number, od: number): Promise<number | undefined> {
  const r = await GetOdVal(no, od).catch(() => null);
  if (!r || !r.ok) return undefined;
  const n = Number(r.data);
  return Number.isFinite(n) ? n : undefined;
}

export async function readInts(no: number, ods: number[]): Promise<Record<number, number>> {
  const out: Record<number, number> = {};
  for (const od of ods) {
    const v = await readInt(no, od);
    if (v !== undefined) out[od] = v;
  }
  return out;
}

// The values the channels' formulas refer to.
export async function readDeps(no: number, rows: DatIX[]): Promise<Record<string, number>> {
  const keys = [...new Set(rows.flatMap((ix) => risKeys(ix)))];
  const got = await readInts(no, keys);
  return Object.fromEntries(Object.entries(got).map(([k, v]) => [String(k), v]));
}

export interface TriggerForm {
  source: number;
  edge: Edge;
  level: number;
  levelUnit: string;
  offset: number;
  compare: 0 | 1;
  useMask: boolean;
  mask: number;
}

export interface SettingsForm {
  sources: number[];
  period: number;
  samples: number;
  trigger: TriggerForm;
}

interface Step {
  od: number;
  value: number;
}

// Reverse conversion of the trigger level from its unit.
export function rawLevel(level: number, unit: string, ix: DatIX | undefined, deps: Record<string, number>): number {
  if (!ix) return Math.round(level);
  const env = fixedEnv(deps);
  const rule = chooseRule(ix.formula, env.trigger);
  const u = shownUnit(unitsOf(rule), unit);
  const c = convert(level, u, rule, "reverse", env.ref);
  return c.ok ? Math.round(Number(c.v)) : Math.round(level);
}

// The units the trigger level can be given in (the trigger object's), and
// the one a choice comes to: "" when the level stays raw.
export function levelUnits(ix: DatIX | undefined, deps: Record<string, number>): string[] {
  if (!ix) return [];
  return unitsOf(chooseRule(ix.formula, fixedEnv(deps).trigger));
}

export function levelUnitOf(ix: DatIX | undefined, deps: Record<string, number>, chosen: string): string {
  const units = levelUnits(ix, deps);
  if (!units.length) return "";
  const u = shownUnit(units, chosen);
  return isRawUnit(u) ? "" : u;
}

// The objects a channel can take besides the common ones: the DAT's readable
// integer objects of up to 32 bits, in index order.
export function optionalObjects(rows: DatIX[], common: number[]): DatIX[] {
  const taken = new Set(common);
  return rows
    .filter((ix) => ix && ix.r && SCOPE_TYPES.has(ix.data_type) && !taken.has(ix.index) && ix.index >>> 16 !== 0x23)
    .sort((a, b) => a.index - b.index);
}
const SCOPE_TYPES = new Set(["Integer8", "Unsigned8", "Integer16", "Unsigned16", "Integer32", "Unsigned32"]);

export function forwardLevel(raw: number, unit: string, ix: DatIX | undefined, deps: Record<string, number>): number {
  if (!ix) return raw;
  const env = fixedEnv(deps);
  const rule = chooseRule(ix.formula, env.trigger);
  const u = shownUnit(unitsOf(rule), unit);
  const c = convert(raw, u, rule, "forward", env.ref);
  return c.ok ? Number(c.v) : raw;
}

async function writeAll(no: number, steps: Step[], failed: string[]): Promise<void> {
  for (const s of steps) {
    const r = await WriteODVal(no, s.od, s.value).catch((e) => ({ ok: false, data: String(e) }) as ACK);
    if (!r || !r.ok) failed.push(`0x${s.od.toString(16).toUpperCase()}: ${String(r?.data ?? "")}`);
  }
}

function clearSteps(l: Layout): Step[] {
  const ods = [...SLOT_ODS.slice(0, 4), ...(l.spand ? [] : PAIR_ODS.slice(0, 2))];
  if (l.eight) ods.push(...SLOT_ODS.slice(4), ...(l.spand ? [] : PAIR_ODS.slice(2)));
  return ods.map((od) => ({ od, value: 0 }));
}

// Writes the one-shot settings, each reply collected; answers the failures.
export async function writeSettings(
  no: number,
  l: Layout,
  f: SettingsForm,
  triggerIx: DatIX | undefined,
  deps: Record<string, number>,
): Promise<string[]> {
  const failed: string[] = [];
  await writeAll(no, clearSteps(l), failed);
  await writeAll(no, allocate(f.sources, l).writes, failed);
  await writeAll(
    no,
    [
      { od: SCOPE.period, value: f.period },
      { od: SCOPE.samples, value: f.samples },
      { od: SCOPE.triggerSource, value: f.trigger.source || 0 },
    ],
    failed,
  );
  const mode = await readInt(no, SCOPE.mode);
  if (mode === undefined) failed.push("0x23000B");
  else {
    await writeAll(no, [{ od: SCOPE.mode, value: triggerMode(mode, f.trigger.edge, f.trigger.compare, f.trigger.useMask) }], failed);
    if (f.trigger.useMask) await writeAll(no, [{ od: SCOPE.mask, value: f.trigger.mask >>> 0 }], failed);
  }
  if (f.trigger.source) {
    await writeAll(
      no,
      [
        { od: SCOPE.level, value: rawLevel(f.trigger.level, f.trigger.levelUnit, triggerIx, deps) },
        { od: SCOPE.offset, value: f.trigger.offset },
      ],
      failed,
    );
  }
  await StopTakeWave(no).catch(() => undefined);
  return failed;
}

// Continuous settings: the sources and the sample period only.
export async function writeContinuousSettings(no: number, l: Layout, f: SettingsForm): Promise<string[]> {
  const failed: string[] = [];
  await writeAll(no, clearSteps(l), failed);
  await writeAll(no, allocate(f.sources, l).writes, failed);
  await writeAll(no, [{ od: SCOPE.period, value: f.period }], failed);
  await StopTakeWave(no).catch(() => undefined);
  return failed;
}

export const readSources = (no: number, l: Layout) => readInts(no, sourceOds(l));

export const sortByName = <T extends { name: string }>(list: T[]): T[] => [...list].sort((a, b) => natural(a.name, b.name));
