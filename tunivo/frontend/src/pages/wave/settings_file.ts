// Sampling-settings files ("*.scpcfg"): the form's values as one JSON object.
// Older files name the chosen objects in fields "CH1" to "CH8".

export interface SamplingForm {
  takeSampleCycle: number;
  takeSampleNum: number;
  triggerSource: number;
  triggerEdge: 1 | 0 | 8;
  triggerValue: number;
  triggerOffset: number;
  compareType: 0 | 1;
  useMask: boolean;
  mask: number;
  selectedIds: number[];
  [k: string]: unknown;
}

export const SETTINGS_EXT = ".scpcfg";

export const settingsFileText = (form: SamplingForm): string => JSON.stringify(form, null, 2);

export type SettingsParse =
  | { ok: true; form: Record<string, unknown> & { selectedIds: number[] } }
  | { ok: false; kind: "parse"; reason: string }
  | { ok: false; kind: "empty" };

const OLD_FIELDS = ["CH1", "CH2", "CH3", "CH4", "CH5", "CH6", "CH7", "CH8"];

export function parseSettingsFile(text: string): SettingsParse {
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch (err) {
    return { ok: false, kind: "parse", reason: err instanceof Error ? err.message : String(err) };
  }
  if (v === null || v === undefined || v === "" || typeof v !== "object" || Array.isArray(v) || !Object.keys(v).length)
    return { ok: false, kind: "empty" };
  const obj = { ...(v as Record<string, unknown>) };
  let selectedIds: number[];
  if (Array.isArray(obj.selectedIds)) {
    selectedIds = obj.selectedIds.map(Number).filter((n) => Number.isFinite(n) && n > 0);
  } else {
    selectedIds = [];
    for (const k of OLD_FIELDS) {
      const ch = obj[k] as { checked?: unknown; od?: unknown } | undefined;
      if (ch && typeof ch === "object" && ch.checked && Number(ch.od) > 0) selectedIds.push(Number(ch.od));
    }
  }
  for (const k of OLD_FIELDS) delete obj[k];
  return { ok: true, form: { ...obj, selectedIds } };
}

// The preset's name: the file's base name up to its first ".".
export const presetNameOfFile = (path: string): string => (path.split(/[\\/]/).pop() ?? path).split(".")[0];
