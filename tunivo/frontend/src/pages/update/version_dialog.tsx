// The version dialog: the running version with its notes, the update check,
// the check at start on or off, and the earlier versions to install.
import { Button, Checkbox, Empty, Modal, Progress, Space, Table, Tabs, Typography } from "antd";
import { useEffect, useState } from "react";
import { GetHistoryApp, GetLocalReleaseLog, GetNewApp, InstallNewApp } from "../../binding/app";
import { intlFN } from "../../app/lang";
import { notifyError, notifySuccess } from "../../services/notify";
import { autoCheckUpdate, setAutoCheckUpdate } from "../../services/storage";
import { downloadApp } from "./download";
import { ReleaseNotes } from "./release_notes";
import { isLatestUpdateRequest, nextUpdateRequest, parseReleaseLog, type ReleaseNote } from "./versions";

export interface NewAppData {
  app_name: string;
  new_app_name: string;
  md5: string;
  release_note: string;
}
interface HistoryItem {
  version: string;
  app_name: string;
  md5: string;
}
interface HistoryData {
  app_name: string;
  history: HistoryItem[];
}

export function AutoCheckBox() {
  const [on, setOn] = useState(autoCheckUpdate);
  return (
    <Checkbox
      data-testid="update-auto-check"
      checked={on}
      onChange={(e) => {
        setOn(e.target.checked);
        setAutoCheckUpdate(e.target.checked);
      }}
    >
      {intlFN("update.version.autoCheck")}
    </Checkbox>
  );
}

// Asks the store for a newer program; only the newest request acts.
export async function checkForUpdate(): Promise<{ latest: boolean; app?: NewAppData; failed?: boolean }> {
  const n = nextUpdateRequest();
  const r = await GetNewApp().catch(() => null);
  if (!isLatestUpdateRequest(n)) return { latest: false };
  if (!r?.ok) return { latest: true, failed: true };
  const app = r.data as NewAppData | null;
  return { latest: true, app: app && app.new_app_name ? app : undefined };
}

export function VersionDialog({ onClose, onUpdate }: { onClose: () => void; onUpdate: (app: NewAppData) => void }) {
  const [notes, setNotes] = useState<ReleaseNote[] | null>(null);
  const [readFailed, setReadFailed] = useState(false);
  const [tab, setTab] = useState("current");
  const [history, setHistory] = useState<HistoryData | null>(null);
  const [historyLoaded, setHistoryLoaded] = useState(false);
  const [checking, setChecking] = useState(false);
  const [installing, setInstalling] = useState("");
  const [percent, setPercent] = useState(0);

  useEffect(() => {
    // Opening the dialog makes a pending check at start count no more.
    nextUpdateRequest();
    GetLocalReleaseLog()
      .catch(() => null)
      .then((r) => {
        const parsed = r?.ok ? parseReleaseLog(r.data) : null;
        if (!parsed) {
          setReadFailed(true);
          notifyError(intlFN("update.version.readFailed"));
        }
        setNotes(parsed ?? []);
      });
  }, []);

  useEffect(() => {
    if (tab !== "history" || historyLoaded) return;
    setHistoryLoaded(true);
    GetHistoryApp()
      .catch(() => null)
      .then((r) => {
        if (r?.ok && r.data && Array.isArray(r.data.history)) setHistory(r.data as HistoryData);
        else notifyError(intlFN("update.history.readFailed"));
      });
  }, [tab, historyLoaded]);

  const close = () => {
    if (installing) return;
    nextUpdateRequest();
    onClose();
  };

  const check = async () => {
    setChecking(true);
    try {
      const got = await checkForUpdate();
      if (!got.latest) return;
      if (got.failed) notifyError(intlFN("update.version.checkFailed"));
      else if (got.app) onUpdate(got.app);
      else notifySuccess(intlFN("update.version.latest"));
    } finally {
      setChecking(false);
    }
  };

  const install = async (item: HistoryItem) => {
    setInstalling(item.version);
    setPercent(0);
    try {
      await downloadApp(item.app_name, item.md5, setPercent);
      const r = await InstallNewApp(history?.app_name ?? item.app_name);
      if (!r?.ok) throw new Error(String(r?.data ?? ""));
    } catch {
      notifyError(intlFN("update.history.installFailed"));
    } finally {
      setInstalling("");
    }
  };

  const current = notes?.[0];
  const older = (notes ?? []).slice(1);
  const inStore = (v: string) => history?.history.find((h) => h.version === v);

  return (
    <Modal
      open
      title={intlFN("update.version.title")}
      onCancel={close}
      closable={!installing}
      maskClosable={false}
      keyboard={!installing}
      footer={null}
      width={640}
    >
      <div data-testid="version-dialog-body">
        <Tabs
          activeKey={tab}
          onChange={setTab}
          items={[
            {
              key: "current",
              label: intlFN("update.version.current"),
              children: (
                <>
                  <Typography.Title level={5} data-testid="version-current">
                    {intlFN("update.version.current")}: {current?.version ?? intlFN("help.version.none")}
                  </Typography.Title>
                  {readFailed && <Typography.Text type="danger">{intlFN("update.version.readFailed")}</Typography.Text>}
                  {current && <ReleaseNotes note={current} />}
                  <Space style={{ marginTop: 12 }}>
                    <AutoCheckBox />
                    <Button type="primary" loading={checking} onClick={check} data-testid="version-check">
                      {intlFN("update.version.check")}
                    </Button>
                  </Space>
                </>
              ),
            },
            {
              key: "history",
              label: <span data-testid="version-history-tab">{intlFN("update.history.tab")}</span>,
              children: older.length ? (
                <Table
                  size="small"
                  rowKey="version"
                  pagination={false}
                  dataSource={older}
                  data-testid="version-history"
                  expandable={{ expandedRowRender: (n: ReleaseNote) => <ReleaseNotes note={n} /> }}
                  columns={[
                    { title: intlFN("help.history.version"), dataIndex: "version" },
                    { title: intlFN("update.version.releasedAt"), dataIndex: "createdAt" },
                    {
                      title: "",
                      render: (_: unknown, n: ReleaseNote) =>
                        installing === n.version ? (
                          <span data-testid="history-progress">
                            {intlFN("update.history.downloading", { percent })}
                            <Progress percent={percent} size="small" showInfo={false} />
                          </span>
                        ) : (
                          <Button
                            size="small"
                            disabled={!!installing || !inStore(n.version)}
                            onClick={() => install(inStore(n.version)!)}
                            data-testid={`history-install-${n.version}`}
                          >
                            {intlFN("update.history.install")}
                          </Button>
                        ),
                    },
                  ]}
                />
              ) : (
                <Empty description={intlFN("help.history.empty")} />
              ),
            },
          ]}
        />
      </div>
    </Modal>
  );
}
