// The watch helper: values of a screen kept fresh by a watch list while the
// screen shows them.
import { useEffect } from "react";
import { useSelector } from "react-redux";
import { GetOdsVal, LeaveWatch, WatchODs } from "../binding/app";
import { EventsEmit, EventsOff, EventsOnReplay } from "../runtime";
import type { RootState } from "../store";
import { useIVs, type IvMap } from "./use_ivs";

export interface WatchOptions {
  immediate?: boolean;
  hex?: boolean;
  w?: number;
}

// Device ids the project has not marked disabled.
export function enabledDevices(nos: readonly number[], dtxs: readonly any[]): number[] {
  const disabled = new Set(dtxs.filter((d) => d && d.disabled).map((d) => d.no));
  return nos.filter((n) => !disabled.has(n));
}

// The program runs each call on a worker of its own, so a LeaveWatch and the
// next WatchODs of the same key could overtake each other and leave the new
// watch removed: the calls of one key go out one after the other.
const keyCalls = new Map<string, Promise<unknown>>();
function inOrder(key: string, fn: () => Promise<unknown>): void {
  const next = (keyCalls.get(key) ?? Promise.resolve()).then(fn).catch(() => undefined);
  keyCalls.set(key, next);
  next.then(() => {
    if (keyCalls.get(key) === next) keyCalls.delete(key);
  });
}

// Starts a watch; the answer ends it (and the first read when still running).
export function startWatch(key: string, nos: number[], ods: number[], opts: WatchOptions = {}): () => void {
  const { immediate = true, w = ods.length } = opts;
  let readKey = "";
  let left = false;
  if (immediate && nos.length && ods.length) {
    GetOdsVal(nos, ods, false)
      .then((r) => {
        if (!r || !r.ok || typeof r.data !== "string") return;
        if (left) {
          EventsEmit(`leave_${r.data}`);
          return;
        }
        readKey = r.data;
        EventsOnReplay(`load_end_${readKey}`, () => {
          EventsOff(`load_end_${readKey}`);
          readKey = "";
        });
      })
      .catch(() => undefined);
  }
  inOrder(key, () => WatchODs(key, w, nos, ods));
  return () => {
    left = true;
    inOrder(key, () => LeaveWatch(key));
    if (readKey) {
      EventsEmit(`leave_${readKey}`);
      EventsOff(`load_end_${readKey}`);
      readKey = "";
    }
  };
}

export function useWatch(key: string, nos: number[], ods: number[], opts: WatchOptions = {}): IvMap {
  const dtxs = useSelector((s: RootState) => s.servCFG.dtxs);
  const live = enabledDevices(nos, dtxs);
  const sig = `${key}|${live.join(",")}|${ods.join(",")}|${opts.immediate ?? true}|${opts.w ?? ""}`;
  useEffect(() => startWatch(key, live, ods, opts), [sig]); // eslint-disable-line react-hooks/exhaustive-deps
  return useIVs(live, ods);
}
