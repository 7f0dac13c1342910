// A newer program in the store: its version and notes, ignore or update
// (download with progress, then the hand-over, after which the program ends).
import { Button, Modal, Progress, Space, Typography } from "antd";
import { useMemo, useState } from "react";
import { InstallNewApp } from "../../binding/app";
import { intlFN } from "../../app/lang";
import { notifyError } from "../../services/notify";
import { downloadApp } from "./download";
import { ReleaseNotes } from "./release_notes";
import { AutoCheckBox, type NewAppData } from "./version_dialog";
import { parseReleaseLog } from "./versions";

// The pause between the view closing and the hand-over.
export const INSTALL_DELAY_MS = 100;

export function UpdateView({ app, onClose }: { app: NewAppData; onClose: () => void }) {
  const newest = useMemo(() => parseReleaseLog(app.release_note)?.[0], [app.release_note]);
  const [downloading, setDownloading] = useState(false);
  const [percent, setPercent] = useState(0);
  const [error, setError] = useState("");

  const update = async () => {
    setDownloading(true);
    setError("");
    setPercent(0);
    try {
      await downloadApp(app.new_app_name, app.md5, setPercent);
    } catch (err) {
      setDownloading(false);
      setError(err instanceof Error ? err.message : "");
      notifyError(intlFN("update.newVersion.failed"));
      return;
    }
    onClose();
    await new Promise((r) => setTimeout(r, INSTALL_DELAY_MS));
    const r = await InstallNewApp(app.app_name).catch(() => null);
    if (!r?.ok) notifyError(intlFN("update.newVersion.failed"));
  };

  return (
    <Modal
      open
      title={intlFN("update.newVersion.title")}
      onCancel={() => !downloading && onClose()}
      closable={!downloading}
      maskClosable={false}
      keyboard={!downloading}
      width={600}
      footer={
        <Space>
          <AutoCheckBox />
          <Button disabled={downloading} onClick={onClose} data-testid="update-ignore">
            {intlFN("update.newVersion.ignore")}
          </Button>
          <Button type="primary" loading={downloading} onClick={update} data-testid="update-start">
            {intlFN("update.newVersion.update")}
          </Button>
        </Space>
      }
    >
      <Typography.Title level={5} data-testid="update-version">
        {intlFN("help.newVersion.version")}: {newest?.version ?? app.new_app_name}
      </Typography.Title>
      {newest && <ReleaseNotes note={newest} />}
      {downloading && (
        <div data-testid="update-progress">
          {intlFN("update.history.downloading", { percent })}
          <Progress percent={percent} size="small" showInfo={false} />
        </div>
      )}
      {error && (
        <Typography.Text type="danger" data-testid="update-error">
          {error}
        </Typography.Text>
      )}
    </Modal>
  );
}
