// Reads objects again after a write, so the list shows what the drive holds.
import { GetOdVal } from "../../binding/app";
import { identOf } from "../../services/ident";
import type { ACK } from "../../binding/types";
import { ivStore } from "../../store";

export async function refreshValues(no: number, ods: number[]): Promise<void> {
  const items = [];
  for (const od of [...ods].sort((a, b) => a - b)) {
    const r = await GetOdVal(no, od).catch(() => null);
    if (r) items.push({ ident: identOf(no, od), ack: r });
  }
  ivStore.apply(items);
}

// A batch read's result map names each object by its OD key in decimal.
export function batchReplies(m: Record<string, ACK> | undefined): Map<number, ACK> {
  const out = new Map<number, ACK>();
  for (const [k, ack] of Object.entries(m ?? {})) {
    if (!/^\d+$/.test(k) || !ack || typeof ack !== "object") continue;
    out.set(Number(k), ack);
  }
  return out;
}

// The values a batch read got, for one device's value store.
export function applyBatch(no: number, m: Record<string, ACK> | undefined): void {
  ivStore.apply([...batchReplies(m)].map(([od, ack]) => ({ ident: identOf(no, od), ack })));
}

// The ok values of a batch read by OD key.
export function batchValues(m: Record<string, ACK> | undefined): Record<number, unknown> {
  const out: Record<number, unknown> = {};
  for (const [od, ack] of batchReplies(m)) if (ack.ok) out[od] = ack.data;
  return out;
}
