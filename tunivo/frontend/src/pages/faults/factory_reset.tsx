// Restoring the drive's factory settings, after a backup of every value when
// the user keeps the box checked; the drive is restarted at the end.
import { Checkbox, Modal, Spin, Typography } from "antd";
import { useEffect, useRef, useState } from "react";
import { useSelector } from "react-redux";
import { GetDatIXs } from "../../binding/app";
import { BatchRead } from "../../hooks/request_keys";
import { intlFN } from "../../app/lang";
import { emitFn } from "../../hooks/events";
import { pollUntil } from "../../services/drive";
import { notifyError } from "../../services/notify";
import type { RootState } from "../../store";
import type { DatIX } from "../params/dat_ix";
import { exportFile } from "../params/file_ops";
import { batchValues } from "../params/refresh";
import { write } from "./actions";
import { OD_FAULT, RESTORE_SIGNATURE, STORE_SIGNATURE } from "./rules";

export const RESTART_DELAY_MS = 100;

// The backup: every row of the device's DAT with its current value, saved
// as a parameter file; false when the user closed the save dialog.
async function backup(no: number, dat: string, cancelled: () => boolean): Promise<boolean> {
  const r = await GetDatIXs(no, [], false).catch(() => null);
  const ixs: DatIX[] = r?.ok && Array.isArray(r.data) ? r.data : [];
  const readable = ixs.filter((ix) => ix.r);
  const batch = new BatchRead(false);
  const m = await batch.pullValues([no], readable.map((ix) => ix.index));
  if (cancelled()) return false;
  const values = batchValues(m);
  const rows = readable.map((ix) => ({ index: ix.index, ix_name: ix.ix_name, val: values[ix.index] }));
  const saved = await exportFile(no, dat, rows, "current");
  return !!saved?.ok;
}

// Restore, wait (without limit, until the dialog closes), store, wait, then
// the restart.
export async function restoreFactory(no: number, cancelled: () => boolean): Promise<boolean> {
  const t = intlFN;
  let w = await write(no, OD_FAULT.restore, RESTORE_SIGNATURE);
  if (!w.ok) {
    notifyError(t("faults.factory.failed"));
    return false;
  }
  if (!(await pollUntil(no, OD_FAULT.restore, (v) => Number(v) === 1, undefined, undefined, cancelled))) return false;
  w = await write(no, OD_FAULT.store, STORE_SIGNATURE);
  if (!w.ok) {
    notifyError(t("faults.factory.storeFailed"));
    return false;
  }
  if (!(await pollUntil(no, OD_FAULT.store, (v) => Number(v) === 1, undefined, undefined, cancelled))) return false;
  await new Promise((r) => setTimeout(r, RESTART_DELAY_MS));
  if (cancelled()) return false;
  emitFn("restart");
  return true;
}

export function FactoryResetDialog({ onClose }: { onClose(done: boolean): void }) {
  const t = intlFN;
  const { devNO, dtxs } = useSelector((s: RootState) => s.servCFG);
  const [keep, setKeep] = useState(true);
  const [busy, setBusy] = useState(false);
  const closed = useRef(false);
  useEffect(
    () => () => {
      closed.current = true;
    },
    [],
  );
  const close = (done: boolean) => {
    closed.current = true;
    onClose(done);
  };
  const go = async () => {
    if (devNO === null) return close(false);
    setBusy(true);
    const dat = String(dtxs.find((d: any) => d?.no === devNO)?.dat ?? "");
    if (keep && !(await backup(devNO, dat, () => closed.current))) {
      if (!closed.current) close(false);
      return;
    }
    const done = await restoreFactory(devNO, () => closed.current);
    if (!closed.current) close(done);
  };
  return (
    <Modal
      open
      title={t("faults.factory.title")}
      onCancel={() => close(false)}
      maskClosable={false}
      okText={t(keep ? "faults.factory.continue" : "faults.factory.restore")}
      cancelText={t("faults.factory.cancel")}
      okButtonProps={{ loading: busy, "data-testid": "factory-go" } as any}
      onOk={go}
    >
      <div data-testid="factory-reset">
        <Typography.Paragraph>{t("faults.factory.ask")}</Typography.Paragraph>
        <Checkbox data-testid="factory-backup" checked={keep} disabled={busy} onChange={(e) => setKeep(e.target.checked)}>
          {t("faults.factory.backup")}
        </Checkbox>
        {busy && <Spin data-testid="factory-busy" />}
      </div>
    </Modal>
  );
}

// Through the route table alone: the dialog over an empty page.
export default function FactoryReset() {
  const [open, setOpen] = useState(true);
  return open ? <FactoryResetDialog onClose={() => setOpen(false)} /> : null;
}
