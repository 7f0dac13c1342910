// The CSV text of a wave: a head with the program version, time, trigger and
// sampling figures, one block per enabled channel, then one line per sample.
import { TICK_US } from "./axis";
import { edgeOf } from "./scope_od";
import { odHex } from "../params/dat_ix";
import type { WaveRecord } from "./record";

export interface CsvTexts {
  version: string;
  time: string;
  triggerSource: string;
  triggerType: string;
  triggerLevel: string;
  triggerOffset: string;
  interval: string;
  sampleCount: string;
  channelNo: string;
  object: string;
  objectIndex: string;
  channelUnit: string;
  index: string;
  none: string;
  raw: string;
  rising: string;
  falling: string;
  both: string;
}

export interface CsvInput {
  wave: WaveRecord;
  programVersion: string;
  texts: CsvTexts;
  // An object's name in the UI language.
  nameOf(od: number): string;
  // A channel's values as shown (converted) and its unit.
  shown(channel: string): { values: ArrayLike<number>; unit: string };
}

export const quote = (v: unknown): string => `"${String(v ?? "").replace(/"/g, '""')}"`;
const line = (...f: unknown[]) => f.map(quote).join(",");

export function edgeText(mode: number, t: Pick<CsvTexts, "rising" | "falling" | "both">): string {
  const e = edgeOf(mode);
  return e === 8 ? t.both : e === 1 ? t.rising : t.falling;
}

export function waveCsv(input: CsvInput): string {
  const { wave: w, texts: t } = input;
  const enabled = w.configs.filter((c) => !c.disabled && w.data[c.name]);
  const shown = enabled.map((c) => ({ c, ...input.shown(c.name) }));
  const out: string[] = [
    line(t.version, input.programVersion),
    line(t.time, w.ts),
    "",
    line(t.triggerSource, w.triggerSource ? input.nameOf(w.triggerSource) : t.none),
    line(t.triggerType, edgeText(w.triggerEdge, t)),
    line(t.triggerLevel, `${w.triggerLevel}(${w.triggerUnit || t.raw})`),
    line(t.triggerOffset, w.triggerOffset),
    "",
    line(t.interval, `${TICK_US * w.timeGap}μs`),
    line(t.sampleCount, w.collectNum),
  ];
  for (const s of shown) {
    out.push(line(t.channelNo, s.c.name));
    out.push(line(t.object, input.nameOf(s.c.od)));
    out.push(line(t.objectIndex, `0x${odHex(s.c.od)}`));
    out.push(line(t.channelUnit, s.unit));
  }
  out.push("");
  out.push(line(t.index, ...shown.map((s) => s.c.name)));
  const n = Math.max(0, ...shown.map((s) => s.values.length));
  for (let i = 0; i < n; i++) out.push(line(i, ...shown.map((s) => (i < s.values.length ? s.values[i] : ""))));
  return out.join("\n") + "\n";
}
