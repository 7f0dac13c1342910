// The value store: the last reply of every value by result ident, filled from
// "event:uart:ivs" and from a project's offline snapshot.
import type { ACK, IVItem } from "../binding/types";
import { HUB_IV_BATCH, nextTurn, type Hub } from "../services/hub";
import { identOf } from "../services/ident";

export interface IvReply {
  ok: boolean;
  data: any;
}

const STATUS_WORD_HEX = "604100";

function sameData(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  return JSON.stringify(a) === JSON.stringify(b);
}

export interface IvStoreDeps {
  hub: Hub;
  // Asks the program for one value; its answer comes back as "event:uart:ivs".
  read: (no: number, od: number) => unknown;
  // Runs with every clear, so waveforms go with the values.
  onClear?: () => void;
  schedule?: (fn: () => void) => void;
}

export class IvStore {
  private values = new Map<string, IvReply>();
  private lazy = new Set<string>();
  private offline = false;

  constructor(private readonly deps: IvStoreDeps) {}

  get(ident: string): IvReply | undefined {
    return this.values.get(ident);
  }

  isOffline(): boolean {
    return this.offline;
  }

  // The stored reply; otherwise, the first time for that value, a read whose
  // answer arrives as an event.
  lazyLoad(no: number, od: number): IvReply | undefined {
    const ident = identOf(no, od);
    if (!ident) return undefined;
    const v = this.values.get(ident);
    if (v) return v;
    if (!this.lazy.has(ident)) {
      this.lazy.add(ident);
      try {
        const p = this.deps.read(no, od) as Promise<unknown> | undefined;
        p?.catch?.(() => undefined);
      } catch {
        // the read's failure is the value's absence
      }
    }
    return undefined;
  }

  // Applies one "event:uart:ivs" list.
  apply(list: unknown): void {
    if (!Array.isArray(list)) return;
    const changed = new Set<string>();
    let cleared = false;
    for (const item of list as IVItem[]) {
      if (!item || typeof item.ident !== "string" || !item.ack || typeof item.ack !== "object") continue;
      const { ident } = item;
      const ack: ACK = item.ack;
      const next: IvReply = { ok: !!ack.ok, data: ack.data };
      const known = this.values.get(ident);
      if (known && known.ok === next.ok && sameData(known.data, next.data)) continue;
      if (known && !next.ok && !String(next.data ?? "").startsWith("0x")) {
        // A transport failure does not replace a known value; drive abort
        // codes and the status word do.
        const isStatusWord = ident.length >= 6 && ident.slice(-6) === STATUS_WORD_HEX;
        if (!isStatusWord) continue;
      }
      if (this.offline && next.ok) {
        // Snapshot values never mix with live ones.
        this.clear();
        cleared = true;
      }
      this.values.set(ident, next);
      changed.add(ident);
    }
    if (changed.size || cleared) {
      // After a clear every listener re-checks: the snapshot values went too.
      const payload = cleared ? undefined : changed;
      (this.deps.schedule ?? nextTurn)(() => this.deps.hub.emit(HUB_IV_BATCH, payload));
    }
  }

  // records: device id → OD key → value, as a project saved them.
  loadRecords(records: unknown): void {
    if (records && typeof records === "object") {
      for (const [no, ods] of Object.entries(records as Record<string, Record<string, unknown>>)) {
        if (!ods || typeof ods !== "object") continue;
        for (const [od, value] of Object.entries(ods)) {
          const ident = identOf(Number(no), Number(od));
          if (ident) this.values.set(ident, { ok: true, data: value });
        }
      }
    }
    this.offline = true;
    (this.deps.schedule ?? nextTurn)(() => this.deps.hub.emit(HUB_IV_BATCH, undefined));
  }

  clear(): void {
    this.values = new Map();
    this.lazy = new Set();
    this.offline = false;
    this.deps.onClear?.();
  }

  // device id → OD key → value of every ok value, for a project's snapshot.
  snapshot(): Record<number, Record<number, unknown>> {
    const out: Record<number, Record<number, unknown>> = {};
    for (const [ident, v] of this.values) {
      if (!v.ok || ident.length < 8) continue;
      const no = parseInt(ident.slice(0, -6), 16);
      const od = parseInt(ident.slice(-6), 16);
      (out[no] ??= {})[od] = v.data;
    }
    return out;
  }
}
