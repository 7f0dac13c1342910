// The device's fault sheet, read once per device and DAT.
import { useEffect, useState } from "react";
import { GetDatCFG } from "../../binding/app";
import type { ErrorRow } from "./rules";

export function useErrorSheet(no: number | null): { rows: ErrorRow[]; failed: boolean } {
  const [state, setState] = useState<{ rows: ErrorRow[]; failed: boolean }>({ rows: [], failed: false });
  useEffect(() => {
    if (no === null) return;
    let live = true;
    GetDatCFG(no, "Error")
      .then((r: any) => live && setState(r?.ok && Array.isArray(r.data) ? { rows: r.data, failed: false } : { rows: [], failed: true }))
      .catch(() => live && setState({ rows: [], failed: true }));
    return () => {
      live = false;
    };
  }, [no]);
  return state;
}
