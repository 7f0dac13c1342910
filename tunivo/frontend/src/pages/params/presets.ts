// Preset values ("预设值") per device and OD key, kept in the project's
// configuration.
import { useSelector } from "react-redux";
import { models, store, type RootState } from "../../store";

export type Presets = Record<number, unknown>;

export function presetsOf(cfgs: Record<string, unknown>, no: number): Presets {
  const dev = (cfgs[String(no)] ?? {}) as Record<string, { cfgVAL?: unknown }>;
  const out: Presets = {};
  for (const [od, v] of Object.entries(dev)) if (v && v.cfgVAL !== undefined) out[Number(od)] = v.cfgVAL;
  return out;
}

export function usePresets(no: number): Presets {
  const cfgs = useSelector((s: RootState) => s.servCFG.dtxDatCFGs) as Record<string, unknown>;
  return presetsOf(cfgs, no);
}

// Sets (or, with undefined, clears) presets of one device.
export function setPresets(no: number, values: Record<number, unknown>): void {
  const all = { ...(store.getState().servCFG.dtxDatCFGs as Record<string, Record<string, unknown>>) };
  const dev = { ...(all[String(no)] ?? {}) };
  for (const [od, v] of Object.entries(values)) {
    if (v === undefined) delete dev[od];
    else dev[od] = { cfgVAL: v };
  }
  all[String(no)] = dev;
  store.dispatch(models.servCFG.actions.mergeCFG({ dtxDatCFGs: all }));
}
