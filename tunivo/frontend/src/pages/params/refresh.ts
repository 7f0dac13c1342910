// Reads objects again after a write, so the list shows what the drive holds.
import { GetOdVal } from "../../binding/app";
import { identOf } from "../../services/ident";
import { ivStore } from "../../store";

export async function refreshValues(no: number, ods: number[]): Promise<void> {
  const items = [];
  for (const od of [...ods].sort((a, b) => a - b)) {
    const r = await GetOdVal(no, od).catch(() => null);
    if (r) items.push({ ident: identOf(no, od), ack: r });
  }
  ivStore.apply(items);
}
