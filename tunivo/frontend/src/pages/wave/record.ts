// A wave record: one capture, as kept in the page, in the project and in a
// wave file.
import type { DatIX } from "../params/dat_ix";
import { odHex } from "../params/dat_ix";

export const PALETTE = ["#56A6FF", "#FF0004", "#5EFFC7", "#FA8C16", "#BA9DF4", "#8BF608", "#00AF4F", "#FFDE5B"];
export const MAX_WAVES = 1000;

export interface WaveChannel {
  name: string;
  type: string;
  ix_name: string;
  od: number;
  hex: string;
}

export interface ChannelConfig {
  name: string;
  od: number;
  ix_name: string;
  unit: string;
  unitLabel: string;
  color: string;
  autoFix: boolean;
  tick: number;
  offset: number;
  baseOffset: number;
  min: number;
  max: number;
  disabled: boolean;
  selected: boolean;
}

export interface WaveRecord {
  id: string;
  name: string;
  ts: string;
  type: "collect" | "upload";
  data: Record<string, number[]>;
  chs: WaveChannel[];
  chIxs: DatIX[];
  deps: Record<string, number>;
  configs: ChannelConfig[];
  timeGap: number;
  collectNum: number;
  xInterval: number;
  maxXInterval: number;
  start: number;
  timeScale: number;
  timeOffset: number;
  triggerSource: number;
  triggerEdge: number;
  triggerLevel: number;
  triggerOffset: number;
  sampleTimeName: string;
  mark: boolean;
  delete: boolean;
  totalSamples?: number;
  finished?: boolean;
  // The data id of the drive's message, so a message seen twice is kept once.
  dataId?: string;
  // The trigger's unit, for the CSV.
  triggerUnit?: string;
}

// A capture that is neither saved to the project nor deleted.
export function isUnsaved(w: unknown): boolean {
  if (!w || typeof w !== "object") return false;
  const r = w as Partial<WaveRecord>;
  return r.type === "collect" && r.mark !== true && r.delete !== true;
}

const two = (n: number) => String(n).padStart(2, "0");

// The record's name (two-digit year) and time stamp (four-digit year).
export function timeNames(d: Date): { name: string; ts: string } {
  const time = `${two(d.getHours())}-${two(d.getMinutes())}-${two(d.getSeconds())}`;
  const day = `${two(d.getMonth() + 1)}-${two(d.getDate())}`;
  return { name: `${two(d.getFullYear() % 100)}-${day} ${time}`, ts: `${d.getFullYear()}-${day} ${time}` };
}

export function newId(): string {
  return globalThis.crypto?.randomUUID?.() ?? `${Date.now().toString(16)}-${Math.random().toString(16).slice(2)}`;
}

export function channelOf(name: string, ix: DatIX | undefined, od: number): WaveChannel {
  return { name, type: ix?.data_type ?? "", ix_name: ix?.ix_name ?? "", od, hex: `0x${odHex(od)}` };
}

export function configOf(name: string, i: number, ix: DatIX | undefined, od: number, unit = ""): ChannelConfig {
  return {
    name,
    od,
    ix_name: ix?.ix_name ?? "",
    unit,
    unitLabel: unit,
    color: PALETTE[i % PALETTE.length],
    autoFix: true,
    tick: 0,
    offset: 0,
    baseOffset: 0,
    min: 0,
    max: 0,
    disabled: false,
    selected: false,
  };
}

// Adds a wave at the end, dropping the oldest beyond the most kept.
export function addWave(list: WaveRecord[], w: WaveRecord): WaveRecord[] {
  const next = [...list.filter((x) => x.id !== w.id), w];
  return next.length > MAX_WAVES ? next.slice(next.length - MAX_WAVES) : next;
}
