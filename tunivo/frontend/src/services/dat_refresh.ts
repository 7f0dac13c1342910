// Reloads a device's DAT rows and reads again every value not known as ok.
import { GetDatIXs, GetOdVal } from "../binding/app";
import type { ACK } from "../binding/types";
import { intlFN } from "../app/lang";
import { getIV } from "../store";
import { identOf } from "./ident";
import { notifyError } from "./notify";

export async function refreshDat(no: number, ods: number[]): Promise<Record<number, ACK | null>> {
  const r = await GetDatIXs(no, ods, true).catch(() => null);
  if (!r || !r.ok || !Array.isArray(r.data)) {
    notifyError(intlFN("dat.refreshFailed"));
    return {};
  }
  const rows = r.data as { index: number }[];
  const out: Record<number, ACK | null> = {};
  await Promise.all(
    rows.map(async (row) => {
      const od = row.index;
      const known = getIV(identOf(no, od));
      if (known && known.ok) {
        out[od] = { ok: true, data: known.data };
        return;
      }
      out[od] = await GetOdVal(no, od).catch(() => null);
    }),
  );
  return out;
}
