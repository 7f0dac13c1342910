// The start page: the recent projects, opening a package, and a new project
// from a bus scan.
import { Alert, Button, Checkbox, Modal, Space, Table, Tag, Typography } from "antd";
import { useCallback, useEffect, useRef, useState } from "react";
import { useDispatch, useSelector } from "react-redux";
import {
  DelDPJ,
  ListDPJ,
  NewDPJ,
  OpenDPJ,
  OpenDir,
  OpenFileDir,
  OpenNewDPJ,
  PkgDPJ,
  StopDPJ,
} from "../../binding/app";
import { clearIVs, loadIvsRecords, useMcApp } from "../../app";
import { intlFN } from "../../app/lang";
import { clearFn } from "../../hooks/events";
import { checkReply, notifyError, notifyWarning } from "../../services/notify";
import { messageText, replyMessage } from "../../services/reply";
import { resetServCFG, type RootState } from "../../store";
import { servCFG } from "../../store/models/serv_cfg";
import { RunningTab } from "../../store/models/small";
import { ConnDialog, type ConnResult } from "./conn_dialog";
import { OfflineDialog } from "./offline_dialog";
import { dateText, folderOf, orderRecords, recordActions, type DpjRecord } from "./scan";

type Cfg = RootState["servCFG"];

function parseCfg(text: unknown): Partial<Cfg> | null {
  if (typeof text !== "string" || !text) return null;
  try {
    const v = JSON.parse(text);
    return v && typeof v === "object" ? v : null;
  } catch {
    return null;
  }
}

export default function StartPage() {
  const app = useMcApp();
  const dispatch = useDispatch();
  const cfg = useSelector((s: RootState) => s.servCFG);
  const [records, setRecords] = useState<DpjRecord[]>([]);
  const [connOpen, setConnOpen] = useState(false);
  const [offlineOpen, setOfflineOpen] = useState(false);
  const [closing, setClosing] = useState<DpjRecord | null>(null);
  const [deleting, setDeleting] = useState<DpjRecord | null>(null);
  const [withFile, setWithFile] = useState(false);
  const t = intlFN;

  const refresh = useCallback(async () => {
    const reply = await ListDPJ().catch(() => null);
    setRecords(orderRecords(reply?.ok ? reply.data : reply?.data_));
  }, []);

  // An opened configuration becomes the workspace's.
  const loadOpened = useCallback(
    (c: Partial<Cfg>) => {
      const { ivs_records: _r, record_save_at: _s, ...rest } = c;
      const first = rest.dtxs?.[0];
      dispatch(servCFG.actions.setCFG({ ...rest, devNO: first?.no ?? null }));
      app.setActiveMenu("cfg");
    },
    [app, dispatch],
  );

  const handleOpenReply = useCallback(
    async (reply: { ok: boolean; data: unknown; data_?: unknown } | null) => {
      clearIVs();
      if (reply?.ok) {
        const c = parseCfg(reply.data);
        if (!c?.dtxs?.length) {
          notifyWarning(t("start.noDevice"));
          return;
        }
        loadOpened(c);
      } else if (parseCfg(reply?.data_)) {
        // The project opened but its drives did not answer: it can still be
        // worked on with the values saved with it.
        const c = parseCfg(reply?.data_)!;
        Modal.confirm({
          title: t("reconnect.title"),
          content: (
            <div>
              <p>{t("reconnect.notFound")}</p>
              <p>{t("reconnect.causes")}</p>
              <ol>
                {(["reconnect.cause.1", "reconnect.cause.2", "reconnect.cause.3", "reconnect.cause.4"] as const).map((id) => (
                  <li key={id}>{t(id)}</li>
                ))}
              </ol>
            </div>
          ),
          okText: t("reconnect.continue"),
          onOk: () => {
            if (!c.dtxs?.length) {
              notifyError(t("start.cfgNoDevice"));
              return;
            }
            const saved = c.ivs_records;
            loadOpened(c);
            if (saved) loadIvsRecords(saved);
          },
        });
      } else {
        Modal.error({
          title: t("start.openFailed"),
          content: reply ? messageText(replyMessage(reply.data)) : t("common.fetchFailed"),
          onOk: () => StopDPJ().catch(() => undefined),
        });
      }
      await refresh();
      await app.freshDevDpj();
    },
    [app, loadOpened, refresh, t],
  );

  // The package named on the command line opens once, at the page's start.
  const osOpened = useRef(false);
  useEffect(() => {
    refresh();
  }, [refresh]);
  useEffect(() => {
    if (osOpened.current || !app.defaultDpj) return;
    osOpened.current = true;
    OpenNewDPJ(app.defaultDpj)
      .catch(() => null)
      .then(handleOpenReply);
  }, [app.defaultDpj, handleOpenReply]);

  const openPackage = async () => {
    const chosen = await OpenFileDir("").catch(() => null);
    const path = chosen?.ok ? chosen.data : "";
    if (!path) return;
    handleOpenReply(await OpenNewDPJ(path).catch(() => null));
  };

  // A project from a scan (with its connection) or from offline devices.
  const createProject = async (r: { dtxs: any[]; conn?: Record<string, unknown>; simulated_devices?: unknown[] }) => {
    const dpj = { dtxs: r.dtxs, conn: r.conn ?? {}, simulated_devices: r.simulated_devices ?? [] };
    const reply = await NewDPJ(dpj).catch(() => null);
    if (!reply?.ok) {
      notifyError(messageText(replyMessage(reply?.data)));
      return;
    }
    if (r.dtxs.length) dispatch(servCFG.actions.setCFG({ ...dpj, devNO: r.dtxs[0].no ?? null }));
    setConnOpen(false);
    setOfflineOpen(false);
    await refresh();
    await app.freshDevDpj();
    clearFn();
    app.setActiveMenu("cfg");
  };

  const save = async (saveAs: boolean): Promise<boolean> => {
    if (!cfg.dtxs.length && !cfg.simulated_devices.length) {
      notifyWarning(t("start.emptyCfg"));
      return false;
    }
    const ok = checkReply(await PkgDPJ(JSON.stringify(cfg), saveAs).catch(() => null)) !== undefined;
    if (!saveAs) clearIVs();
    await refresh();
    return ok;
  };

  const closeProject = async () => {
    await StopDPJ().catch(() => undefined);
    resetServCFG();
    dispatch(RunningTab.actions.reset());
    await app.freshDevDpj();
    app.setAppOptions({ appId: `${Date.now().toString(36)}` });
    clearIVs();
    setClosing(null);
    await refresh();
  };

  const anyActive = records.some((r) => r.active);
  const active = records.find((r) => r.active);

  return (
    <div className="tunivo-start" style={{ padding: 24 }}>
      <Space>
        <Button type="primary" data-testid="start-online" onClick={() => setConnOpen(true)}>
          {t("start.online")}
        </Button>
        <Button data-testid="start-offline" onClick={() => setOfflineOpen(true)}>
          {t("start.offline")}
        </Button>
        <Button data-testid="start-open" onClick={openPackage}>
          {t("start.openProject")}
        </Button>
      </Space>
      {active && !active.file_path && (
        <Alert style={{ marginTop: 16 }} type="warning" title={t("start.unsavedTip")} />
      )}
      <Typography.Title level={5} style={{ marginTop: 16 }}>
        {t("start.recent")}
      </Typography.Title>
      <Table
        className="start-recent"
        size="small"
        rowKey={(r: DpjRecord) => r.drk || "unsaved"}
        pagination={false}
        dataSource={records}
        columns={[
          { title: t("start.col.name"), dataIndex: "name", render: (v: string) => v || t("start.unnamed") },
          { title: t("start.col.path"), dataIndex: "file_path", render: (v: string) => v || "-" },
          { title: t("start.col.updated"), dataIndex: "updated_ts", render: (v: DpjRecord["updated_ts"]) => dateText(v) },
          {
            title: "",
            render: (_v: unknown, r: DpjRecord) => {
              const a = recordActions(r, anyActive);
              return (
                <Space>
                  {a.open && (
                    <Button size="small" type="link" onClick={async () => handleOpenReply(await OpenDPJ(r.drk).catch(() => null))}>
                      {t("start.open")}
                    </Button>
                  )}
                  {a.close && (
                    <Tag color="green" closable onClose={(e) => (e.preventDefault(), setClosing(r))}>
                      {t("start.debugging")}
                    </Tag>
                  )}
                  {a.openFolder && (
                    <Button size="small" type="link" onClick={() => OpenDir(folderOf(r.file_path ?? "")).catch(() => undefined)}>
                      {t("start.openFolder")}
                    </Button>
                  )}
                  {a.saveAs && (
                    <Button size="small" type="link" onClick={() => save(true)}>
                      {t("start.saveAs")}
                    </Button>
                  )}
                  {a.save && (
                    <Button size="small" type="link" data-testid="record-save" onClick={() => save(false)}>
                      {t("start.save")}
                    </Button>
                  )}
                  {a.remove && (
                    <Button size="small" type="link" danger onClick={() => (setWithFile(false), setDeleting(r))}>
                      {t("start.delete")}
                    </Button>
                  )}
                </Space>
              );
            },
          },
        ]}
      />
      <ConnDialog
        open={connOpen}
        conn={(cfg.conn as Record<string, unknown>) ?? null}
        onCancel={() => setConnOpen(false)}
        onResult={(r: ConnResult) => createProject(r)}
      />
      <OfflineDialog open={offlineOpen} onCancel={() => setOfflineOpen(false)} onResult={createProject} />
      <Modal
        open={!!closing}
        title={t("start.close.title")}
        onCancel={() => setClosing(null)}
        footer={[
          <Button key="c" onClick={() => setClosing(null)}>
            {t("start.close.cancel")}
          </Button>,
          <Button key="d" danger onClick={closeProject}>
            {t("start.close.direct")}
          </Button>,
          <Button key="s" type="primary" onClick={async () => (await save(false)) && closeProject()}>
            {t("start.close.save")}
          </Button>,
        ]}
      >
        <p>{t("start.close.ask", { name: closing?.name || t("start.close.unnamed") })}</p>
        <Typography.Text type="danger">
          {t("start.close.risk")}: {t("start.close.riskText")}
        </Typography.Text>
      </Modal>
      <Modal
        open={!!deleting}
        title={t("start.del.title")}
        okText={t("start.del.ok")}
        onCancel={() => setDeleting(null)}
        onOk={async () => {
          if (deleting) checkReply(await DelDPJ(deleting.drk, withFile).catch(() => null));
          setDeleting(null);
          await refresh();
        }}
      >
        <p>{t("start.del.ask")}</p>
        <Checkbox checked={withFile} onChange={(e) => setWithFile(e.target.checked)}>
          {t("start.del.withFile")}
        </Checkbox>
        {withFile && <Typography.Text type="danger">{t("start.del.warn")}</Typography.Text>}
      </Modal>
    </div>
  );
}
