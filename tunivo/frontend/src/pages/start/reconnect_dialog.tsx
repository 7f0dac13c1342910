// The reconnect dialog: the project's drives did not answer. The user can
// connect again, scan with other settings ("通讯配置"), or take the caller's
// own way on (opening the project without its drives, for one).
import { Button, Modal } from "antd";
import { useState } from "react";
import { useDispatch, useSelector } from "react-redux";
import { GetOdsVal, NewUART, StartUART } from "../../binding/app";
import { intlFN } from "../../app/lang";
import { notifyError, notifySuccess } from "../../services/notify";
import { dtxODs } from "../../services/od";
import type { RootState } from "../../store";
import { servCFG } from "../../store/models/serv_cfg";
import { ConnDialog, type ConnResult } from "./conn_dialog";
import { mergeReconnect, reconnectDrives, uartDats } from "./reconnect";

type Cfg = RootState["servCFG"];

export const CAUSES = ["reconnect.cause.1", "reconnect.cause.2", "reconnect.cause.3", "reconnect.cause.4"] as const;

const deviceIds = (cfg: Partial<Cfg>): number[] =>
  (cfg.dtxs ?? []).map((d) => d.no).filter((n): n is number => typeof n === "number");

export function ReconnectDialog(props: {
  open: boolean;
  // The configuration to reconnect when it is not the loaded one yet.
  base?: Partial<Cfg> | null;
  // The caller's own button instead of "重新连接".
  action?: { label: string; onClick: () => void };
  onClose: () => void;
  // After the project was connected again.
  onConnected: () => void;
}) {
  const { open, base, action, onClose, onConnected } = props;
  const dispatch = useDispatch();
  const loaded = useSelector((s: RootState) => s.servCFG);
  const cfg: Partial<Cfg> = base ?? loaded;
  const [connOpen, setConnOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const t = intlFN;

  const retry = async () => {
    const ids = deviceIds(cfg);
    setBusy(true);
    try {
      const started = await StartUART(ids).catch(() => null);
      const read = started?.ok ? await GetOdsVal(ids, [...dtxODs], false).catch(() => null) : null;
      if (!read?.ok) {
        notifyError(t("reconnect.title"));
        return;
      }
      notifySuccess(t("start.reconnect.connected"));
      onClose();
    } finally {
      setBusy(false);
    }
  };

  // New connection settings from a scan.
  const reconnect = async (r: ConnResult) => {
    const devNO = cfg.devNO ?? cfg.dtxs?.[0]?.no ?? null;
    const dtxs = reconnectDrives(r.dtxs, devNO);
    const reply = await NewUART(r.conn, uartDats(dtxs) as Record<number, { dat_name: string; mc_no: number }>).catch(
      () => null,
    );
    if (!reply?.ok) {
      notifyError(t("start.reconnect.opFailed"));
      return;
    }
    notifySuccess();
    const m = mergeReconnect({ devNO, dtxs: cfg.dtxs ?? [] }, dtxs, r.conn);
    if (m.replace) {
      dispatch(servCFG.actions.setCFG(m.fields));
    } else {
      if (base) dispatch(servCFG.actions.setCFG(withoutSnapshot(base)));
      dispatch(servCFG.actions.mergeCFG(m.fields));
    }
    await GetOdsVal(deviceIds(m.fields), [...dtxODs], false).catch(() => null);
    setConnOpen(false);
    onClose();
    onConnected();
  };

  return (
    <>
      <Modal
        open={open && !connOpen}
        title={t("reconnect.title")}
        onCancel={onClose}
        footer={[
          <Button key="cfg" data-testid="reconnect-config" onClick={() => setConnOpen(true)}>
            {t("start.reconnect.config")}
          </Button>,
          action ? (
            <Button key="own" type="primary" data-testid="reconnect-action" onClick={action.onClick}>
              {action.label}
            </Button>
          ) : (
            <Button key="retry" type="primary" loading={busy} data-testid="reconnect-retry" onClick={retry}>
              {t("start.reconnect.retry")}
            </Button>
          ),
        ]}
      >
        <p>{t("reconnect.notFound")}</p>
        <p>{t("reconnect.causes")}</p>
        <ol>
          {CAUSES.map((id) => (
            <li key={id}>{t(id)}</li>
          ))}
        </ol>
      </Modal>
      <ConnDialog
        open={open && connOpen}
        edit
        conn={(cfg.conn as Record<string, unknown>) ?? null}
        onCancel={() => setConnOpen(false)}
        onResult={reconnect}
      />
    </>
  );
}

// Saved values belong in the value store, not in the live configuration.
export function withoutSnapshot(c: Partial<Cfg>): Partial<Cfg> {
  const { ivs_records: _r, record_save_at: _s, ...rest } = c;
  return rest;
}
