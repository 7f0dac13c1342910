// Export and import of parameter files, and storing everything to the
// drive's EEPROM: the calls they make in order.
import { GetDatIXs, GetOdVal, OpenFile, SaveFile, WriteODVal } from "../../binding/app";
import type { ACK } from "../../binding/types";
import { intlFN } from "../../app/lang";
import { identOf } from "../../services/ident";
import { notifyError } from "../../services/notify";
import { OD } from "../../services/od";
import { textToNumber } from "../../services/values";
import { getIV } from "../../store";
import type { DatIX } from "./dat_ix";
import { risKeys } from "./dat_ix";
import { buildIndexFile, buildParamFile, fileText, INDEX_EXT, PARAM_EXT, parseParamFile, type ParamFile } from "./param_file";
import { shortReply } from "./reply_text";

export type ExportKind = "preset" | "current" | "index";

export const STORE_OBJECT = 0x101001;
// "save" as the drive reads it: character codes, least significant first.
export const STORE_SIGNATURE = textToNumber("save");
export const STORE_POLL_MS = 100;

export function driveIdentity(no: number): { model?: string; version?: string } {
  const m = getIV(identOf(no, OD.deviceName));
  const v = getIV(identOf(no, OD.softwareVersion));
  return { model: m?.ok ? String(m.data) : undefined, version: v?.ok ? String(v.data) : undefined };
}

export async function exportFile(
  no: number,
  dat: string,
  rows: { index: number; ix_name: string; val?: unknown }[],
  kind: ExportKind,
  now = new Date(),
): Promise<ACK | null> {
  const { model, version } = driveIdentity(no);
  if (model === undefined) {
    notifyError(intlFN("params.export.modelMissing"));
    return null;
  }
  if (version === undefined) {
    notifyError(intlFN("params.export.versionMissing"));
    return null;
  }
  let file: ParamFile;
  if (kind === "index") {
    file = buildIndexFile({ model, version, dat, rows, now });
  } else {
    const keys = rows.map((r) => r.index);
    const r = await GetDatIXs(no, keys, true).catch(() => null);
    const ixs = r && r.ok && Array.isArray(r.data) ? (r.data as DatIX[]) : [];
    const deeps: Record<number, unknown> = {};
    const deps = [...new Set(ixs.flatMap((ix) => risKeys(ix)))];
    for (const od of deps) {
      const v = await GetOdVal(no, od).catch(() => null);
      if (v && v.ok) deeps[od] = v.data;
    }
    file = buildParamFile({ model, version, dat, rows, ixs, deeps, now });
  }
  const index = kind === "index";
  return SaveFile(
    { "": fileText(file) },
    {
      DefaultFilename: "data",
      CanCreateDirectories: true,
      Title: intlFN(index ? "params.export.titleIndex" : "params.export.titleParams"),
      Filters: [
        {
          DisplayName: intlFN(index ? "params.export.filterIndex" : "params.file.kind"),
          Pattern: `*.${index ? INDEX_EXT : PARAM_EXT}`,
        },
      ],
    },
  ).catch((e: Error) => ({ ok: false, data: e.message }));
}

// Asks for a parameter file and reads it. null: cancelled, or refused (told).
export async function chooseParamFile(title: string): Promise<{ file: ParamFile; path: string; index: boolean } | null> {
  const r = await OpenFile({ Title: title, Filters: [{ DisplayName: intlFN("params.file.kind"), Pattern: `*.${PARAM_EXT}` }] }).catch(
    () => null,
  );
  if (!r || !r.ok || typeof r.data !== "string" || r.data === "") return null;
  const p = parseParamFile(r.data);
  if (!p.ok) {
    notifyError(intlFN("params.import.parseFailed"));
    return null;
  }
  return { file: p.file, path: typeof r.data_ === "string" ? r.data_ : "", index: p.index };
}

export const fileMatchesDrive = (no: number, f: ParamFile): boolean => {
  const { model, version } = driveIdentity(no);
  return f.model === model && f.version === version;
};

// Stores every parameter to EEPROM: "save" to 0x1010:01, then reads it every
// 100 ms until it reads 1. The poll ends when cancelled() turns true (the
// dialog closed); answers true once stored.
export async function storeToEeprom(no: number, cancelled: () => boolean, eepromCheck: () => Promise<void>): Promise<boolean> {
  await eepromCheck();
  const w = await WriteODVal(no, STORE_OBJECT, STORE_SIGNATURE).catch(() => null);
  if (!w || !w.ok) {
    notifyError(`${intlFN("params.shared.storeFailed")}${w ? `: ${shortReply(w.data)}` : ""}`);
    return false;
  }
  for (;;) {
    if (cancelled()) return false;
    const r = await GetOdVal(no, STORE_OBJECT).catch(() => null);
    if (r && r.ok && Number(r.data) === 1) return true;
    if (cancelled()) return false;
    await new Promise((res) => setTimeout(res, STORE_POLL_MS));
  }
}
