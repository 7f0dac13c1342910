// The start page: the recent projects, opening a package, and a new project
// from a bus scan.
import { Alert, Button, Checkbox, Modal, Space, Table, Tag, Typography } from "antd";
import { useCallback, useEffect, useState } from "react";
import { useDispatch, useSelector } from "react-redux";
import {
  DelDPJ,
  GetDevDPJ,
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
import { checkReply, notifyError, notifySuccess, notifyWarning } from "../../services/notify";
import { BatchRead } from "../../hooks/request_keys";
import { dtxODs } from "../../services/od";
import { messageText, opReplyMessage } from "../../services/reply";
import { resetServCFG, store, type RootState } from "../../store";
import { servCFG } from "../../store/models/serv_cfg";
import { RunningTab } from "../../store/models/small";
import { useConnected } from "../navi/conn_state";
import { ConnDialog, type ConnResult } from "./conn_dialog";
import { OfflineDialog } from "./offline_dialog";
import { ReconnectDialog, withoutSnapshot } from "./reconnect_dialog";
import { openTab, tabKey } from "./reconnect";
import { activeStamp, cfgOfDevDpj, savedSince } from "./project";
import { dateText, folderOf, orderRecords, recordActions, type DpjRecord } from "./scan";

type Cfg = RootState["servCFG"];

// The identity reads after a project opens; a drive that never answers must
// not hold the page.
const IDENTITY_LIMIT_MS = 15000;
async function readIdentity(cfg: { dtxs?: { no?: unknown }[] }): Promise<void> {
  const ids = (cfg.dtxs ?? []).map((d) => d.no).filter((n): n is number => typeof n === "number");
  if (!ids.length) return;
  const read = new BatchRead(false);
  let timer: ReturnType<typeof setTimeout> | undefined;
  await Promise.race([
    read.pullValues(ids, [...dtxODs]).catch(() => undefined),
    new Promise((r) => (timer = setTimeout(r, IDENTITY_LIMIT_MS))),
  ]);
  clearTimeout(timer);
  read.stop();
}

function parseCfg(text: unknown): Partial<Cfg> | null {
  if (typeof text !== "string" || !text) return null;
  try {
    const v = JSON.parse(text);
    return v && typeof v === "object" ? v : null;
  } catch {
    return null;
  }
}

// The package named on the command line opens once in the program's life,
// not again each time the page is shown.
let osOpened = false;

const hasDevices = (c: { dtxs: unknown[]; simulated_devices: unknown[] }) =>
  c.dtxs.length > 0 || c.simulated_devices.length > 0;

// The open project's configuration when the page lost its own (a reload):
// the program still holds the project. Answers whether one was taken back.
async function restoreOpenProject(): Promise<boolean> {
  if (hasDevices(store.getState().servCFG)) return true;
  const reply = await GetDevDPJ().catch(() => null);
  const c = reply?.ok ? cfgOfDevDpj(reply.data) : null;
  if (!c) return false;
  // Another road may have filled it meanwhile.
  if (!hasDevices(store.getState().servCFG)) store.dispatch(servCFG.actions.setCFG(c as Partial<Cfg>));
  return true;
}

export default function StartPage() {
  const app = useMcApp();
  const dispatch = useDispatch();
  const cfg = useSelector((s: RootState) => s.servCFG);
  // A connected project's settings cannot change under it.
  const connected = useConnected();
  const [records, setRecords] = useState<DpjRecord[]>([]);
  const [connOpen, setConnOpen] = useState(false);
  const [offlineOpen, setOfflineOpen] = useState(false);
  const [closing, setClosing] = useState<DpjRecord | null>(null);
  const [deleting, setDeleting] = useState<DpjRecord | null>(null);
  const [withFile, setWithFile] = useState(false);
  // A project that opened without its drives, waiting for the user's way on.
  const [unreached, setUnreached] = useState<Partial<Cfg> | null>(null);
  const t = intlFN;

  const refresh = useCallback(async () => {
    const reply = await ListDPJ().catch(() => null);
    setRecords(orderRecords(reply?.ok ? reply.data : reply?.data_));
  }, []);

  // The workspace on the first device's full parameter list.
  const enterWorkspace = useCallback(() => {
    const first = store.getState().servCFG.dtxs[0];
    app.setActiveMenu("cfg");
    if (first) dispatch(RunningTab.actions.set(openTab(store.getState().RunningTab, tabKey(first, "ix_all"))));
  }, [app, dispatch]);

  // An opened configuration becomes the workspace's.
  const loadOpened = useCallback(
    (c: Partial<Cfg>) => {
      const rest = withoutSnapshot(c);
      dispatch(servCFG.actions.setCFG({ ...rest, devNO: rest.dtxs?.[0]?.no ?? null }));
      enterWorkspace();
    },
    [dispatch, enterWorkspace],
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
        await readIdentity(c);
        loadOpened(c);
      } else if (parseCfg(reply?.data_)) {
        // The project opened but its drives did not answer: it can still be
        // worked on with the values saved with it.
        setUnreached(parseCfg(reply?.data_));
      } else {
        Modal.error({
          title: t("start.openFailed"),
          content: messageText(opReplyMessage(reply?.data)),
          onOk: () => StopDPJ().catch(() => undefined),
        });
      }
      await refresh();
      await app.freshDevDpj();
    },
    [app, loadOpened, refresh, t],
  );

  useEffect(() => {
    refresh();
    restoreOpenProject().then((open) => {
      if (open) app.freshDevDpj();
    });
  }, [refresh]);
  useEffect(() => {
    if (osOpened || !app.defaultDpj) return;
    osOpened = true;
    (async () => {
      // After a reload the package may be the project already open: the page
      // takes it back instead of asking the program to open it again.
      if (await restoreOpenProject()) return;
      handleOpenReply(await OpenNewDPJ(app.defaultDpj).catch(() => null));
    })();
  }, [app.defaultDpj, handleOpenReply]);

  const openPackage = async () => {
    const chosen = await OpenFileDir("").catch(() => null);
    const path = chosen?.ok ? chosen.data : "";
    if (!path) return;
    handleOpenReply(await OpenNewDPJ(path).catch(() => null));
  };

  // A project from a scan (with its connection) or from offline devices.
  const createProject = async (r: { dtxs: any[]; conn?: Record<string, unknown>; simulated_devices?: unknown[] }) => {
    // An offline project has no connection at all: an empty one would be
    // taken for a connection of no known kind.
    const dpj = { dtxs: r.dtxs, conn: r.conn ?? null, simulated_devices: r.simulated_devices ?? [] };
    const reply = await NewDPJ(dpj).catch(() => null);
    if (!reply?.ok) {
      notifyError(opReplyMessage(reply?.data));
      return;
    }
    if (r.dtxs.length)
      dispatch(servCFG.actions.setCFG({ ...dpj, conn: dpj.conn as Cfg["conn"], devNO: r.dtxs[0].no ?? null }));
    await readIdentity(dpj);
    setConnOpen(false);
    setOfflineOpen(false);
    await refresh();
    await app.freshDevDpj();
    clearFn();
    enterWorkspace();
  };

  const continueOpen = () => {
    const c = unreached;
    setUnreached(null);
    if (!c) return;
    if (!c.dtxs?.length) {
      notifyError(t("start.cfgNoDevice"));
      return;
    }
    loadOpened(c);
    if (c.ivs_records) loadIvsRecords(c.ivs_records);
  };

  // Answers whether the project was written.
  const save = async (saveAs: boolean): Promise<boolean> => {
    await restoreOpenProject();
    const c = store.getState().servCFG;
    if (!hasDevices(c)) {
      notifyWarning(t("start.emptyCfg"));
      return false;
    }
    const listed = async () => {
      const r = await ListDPJ().catch(() => null);
      return activeStamp(r?.ok ? r.data : null);
    };
    const before = await listed();
    const reply = await PkgDPJ(JSON.stringify(c), saveAs).catch(() => null);
    let saved = false;
    if (!reply?.ok) checkReply(reply);
    else if (savedSince(before, await listed())) {
      saved = true;
      notifySuccess();
    }
    // A cancelled dialog wrote nothing: no success to tell, nothing to drop.
    if (saved && !saveAs) clearIVs();
    await refresh();
    return saved;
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
                    <Button
                      size="small"
                      type="link"
                      data-testid="record-open"
                      onClick={async () => handleOpenReply(await OpenDPJ(r.drk).catch(() => null))}
                    >
                      {t("start.open")}
                    </Button>
                  )}
                  {a.close && (
                    <Tag color="green" data-testid="record-active" closable onClose={(e) => (e.preventDefault(), setClosing(r))}>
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
        readOnly={connected}
        conn={(cfg.conn as Record<string, unknown>) ?? null}
        onCancel={() => setConnOpen(false)}
        onResult={(r: ConnResult) => createProject(r)}
      />
      <ReconnectDialog
        open={!!unreached}
        base={unreached}
        action={{ label: t("reconnect.continue"), onClick: continueOpen }}
        onClose={() => setUnreached(null)}
        onConnected={async () => {
          await app.freshDevDpj();
          enterWorkspace();
        }}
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
          <Button key="d" danger data-testid="close-direct" onClick={closeProject}>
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
