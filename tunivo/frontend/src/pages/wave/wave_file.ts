// Wave files ("*.scpwave"): the JSON of one record.
import { isBaseName } from "../../app/file_dialog";
import type { WaveRecord } from "./record";

export const WAVE_EXT = ".scpwave";

export const waveFileText = (w: WaveRecord): string => JSON.stringify(w);

// The base name without the wave extension, for the imported record.
export function waveNameOfFile(path: string): string {
  const base = path.split(/[\\/]/).pop() ?? path;
  return base.toLowerCase().endsWith(WAVE_EXT) ? base.slice(0, -WAVE_EXT.length) : base;
}

// An imported wave: a new id, the file's name, type "upload", not in the
// project. null when the text is not a JSON object.
export function parseWaveFile(text: string, path: string, id: string): WaveRecord | null {
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return null;
  }
  if (!v || typeof v !== "object" || Array.isArray(v)) return null;
  const w = v as Partial<WaveRecord>;
  const data: Record<string, number[]> = {};
  if (w.data && typeof w.data === "object")
    for (const [k, list] of Object.entries(w.data)) if (Array.isArray(list)) data[k] = list.map(Number);
  return {
    ...(w as WaveRecord),
    data,
    chs: Array.isArray(w.chs) ? w.chs : [],
    chIxs: Array.isArray(w.chIxs) ? w.chIxs : [],
    deps: w.deps && typeof w.deps === "object" ? w.deps : {},
    configs: Array.isArray(w.configs) ? w.configs : [],
    id,
    name: waveNameOfFile(path),
    type: "upload",
    mark: false,
    delete: false,
  };
}

// The path of a wave's file in a chosen folder, without its extension; null
// when the wave's name is not one file name (a renamed wave may hold any
// text), so nothing is written outside the folder.
export function fileInFolder(dir: string, name: string): string | null {
  if (!isBaseName(`${name}${WAVE_EXT}`)) return null;
  return `${dir.replace(/[\\/]+$/, "")}/${name}`;
}
