// The firmware download dialog: the firmware file, the serial connection
// and the search for the drive, the download with its steps, and the abort.
import { Button, Checkbox, Descriptions, InputNumber, Modal, Progress, Select, Space, Steps, Table, Typography } from "antd";
import { useCallback, useEffect, useRef, useState } from "react";
import { Brush, GetFirmwareInfo, ListCOMs, ScanBrushDTXs, SelectFirmware, StopScan } from "../../binding/app";
import { intlFN, type MessageId } from "../../app/lang";
import { EventsEmit, EventsOn } from "../../runtime";
import { notifyError } from "../../services/notify";
import { messageText, replyMessage } from "../../services/reply";
import { CONN_TYPES, defaultForm, portChoices, scanArgs, withConnType, type Choice, type ConnForm, type ConnType } from "../start/conn";
import { idleScan, scanView, type ScanACK, type ScanDTX, type ScanView } from "../start/scan";
import {
  FirmwareStatus,
  PATHS_KEY,
  STEPS,
  brushConn,
  crcOf,
  idleProgress,
  nextProgress,
  parseDesc,
  readPaths,
  withPath,
  withoutPath,
  type BrushDevice,
  type FirmwareFile,
  type Progress as BrushProgress,
} from "./firmware";

const SCAN_EVENT = "event:scan_devices";
const BRUSH_EVENT = "event:brush";
const LEAVE_EVENT = "event:brush:leave";
// The firmware road is built for serial lines.
const SERIAL_TYPES = CONN_TYPES.filter((c) => c.value === "RS232" || c.value === "RS485");
const DOWNLOAD_RATES = [9600, 19200, 38400, 115200, 500000, 1000000];

const t = (id: MessageId, v?: Record<string, string | number>) => intlFN(id, v);

function deviceOf(d: ScanDTX): BrushDevice {
  return { uuid: d.uuid ?? "", no: d.mc_no ?? d.no ?? 0, baud_rate: Number(d.baud_rate ?? 0), hi_boot: d.hi_boot ?? "" };
}

export function FirmwareDialog(props: { open: boolean; onClose: () => void }) {
  const { open, onClose } = props;
  const [form, setForm] = useState<ConnForm>(() => ({ ...defaultForm("RS232"), baud_rate: 38400, baud_rate_auto: true }));
  const [ports, setPorts] = useState<Choice<string>[]>([]);
  const [downloadAuto, setDownloadAuto] = useState(true);
  const [downloadBaud, setDownloadBaud] = useState(38400);
  const [paths, setPaths] = useState<string[]>(() => readPaths(window.localStorage));
  const [file, setFile] = useState<FirmwareFile | null>(null);
  const [scan, setScan] = useState<ScanView>(idleScan);
  const [devices, setDevices] = useState<ScanDTX[]>([]);
  const [status, setStatus] = useState<Record<string, FirmwareStatus>>({});
  const [progress, setProgress] = useState<BrushProgress>(idleProgress);
  const [running, setRunning] = useState(false);
  const [done, setDone] = useState(false);
  const runningRef = useRef(false);
  runningRef.current = running;

  const fetchPorts = useCallback(async (protocol: string) => {
    const reply = await ListCOMs(protocol).catch(() => null);
    const list = portChoices(reply?.ok ? reply.data : reply?.data_);
    setPorts(list);
    setForm((f) => ({ ...f, com: list.some((p) => p.value === f.com) ? f.com : (list[0]?.value ?? "") }));
  }, []);

  useEffect(() => {
    if (open) fetchPorts(form.conn_protocol);
    // The port list follows the protocol only when the dialog opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, fetchPorts]);

  // Scan reports and download steps while the dialog is open; leaving it
  // stops the scan.
  useEffect(() => {
    if (!open) return;
    const offScan = EventsOn(SCAN_EVENT, (ack: ScanACK, err: unknown) => {
      const v = scanView(ack, err);
      setScan(v);
      if (!v.running) setDevices(v.found.filter((d) => d.mc_no !== undefined || d.no !== undefined));
    });
    const offBrush = EventsOn(BRUSH_EVENT, (uuid: string, step: string, value: unknown, error: string) => {
      setProgress((p) => nextProgress(p, step, value, error ?? ""));
      if (error) setStatus((s) => ({ ...s, [uuid]: FirmwareStatus.Failed }));
      else if (step === "brush_end") setStatus((s) => ({ ...s, [uuid]: FirmwareStatus.Done }));
      if (step === "brush_match_firmware" && typeof value === "number" && value > 0) setDownloadBaud(value);
    });
    return () => {
      offScan();
      offBrush();
      StopScan().catch(() => undefined);
    };
  }, [open]);

  const remember = (list: string[]) => {
    setPaths(list);
    window.localStorage.setItem(PATHS_KEY, JSON.stringify(list));
  };

  const chooseFile = async () => {
    const r = await SelectFirmware().catch(() => null);
    if (!r?.ok) {
      if (r) notifyError(replyMessage(r.data ?? ""));
      return;
    }
    setFile(r.data as FirmwareFile);
    remember(withPath(paths, (r.data as FirmwareFile).path));
  };

  const chooseRecent = async (path: string) => {
    const r = await GetFirmwareInfo(path).catch(() => null);
    if (r?.ok) {
      setFile(r.data as FirmwareFile);
      return;
    }
    Modal.confirm({
      title: t("update.firmware.deleteTitle"),
      content: t("update.firmware.deleteAsk"),
      onOk: () => {
        remember(withoutPath(paths, path));
        setFile(null);
      },
    });
  };

  const startScan = async () => {
    if (scan.running) {
      StopScan().catch(() => undefined);
      return;
    }
    const a = scanArgs(form);
    setScan({ ...idleScan(), running: true });
    setDevices([]);
    const reply = await ScanBrushDTXs(a.connType, a.protocol, a.com, a.baud, a.stations, a.extra).catch(() => null);
    if (!reply?.ok) {
      setScan(idleScan());
      if (reply) notifyError(replyMessage(reply.data ?? ""));
    }
  };

  const info = file ? parseDesc(file.desc) : null;
  const device = devices[0] ? deviceOf(devices[0]) : null;

  const download = async () => {
    if (!file || !info?.id) return notifyError(t("update.firmware.needFile"));
    if (!device) return notifyError(t("update.firmware.needDevice"));
    setRunning(true);
    setDone(false);
    setProgress(idleProgress());
    setStatus((s) => ({ ...s, [device.uuid]: FirmwareStatus.Running }));
    const baud = downloadAuto ? 0 : downloadBaud;
    const r = await Brush(brushConn(form, device, baud), device.uuid, device.no, info.id, file.path, crcOf(info.checkCode)).catch(
      () => null,
    );
    setRunning(false);
    if (r?.ok) {
      setStatus((s) => ({ ...s, [device.uuid]: FirmwareStatus.Done }));
      if (r.data) {
        const rec = r.data as Partial<ScanDTX>;
        setDevices((list) => list.map((d) => (d.uuid === device.uuid ? { ...d, ...rec, hi_boot: "" } : d)));
      }
      setDone(true);
    } else {
      setStatus((s) => ({ ...s, [device.uuid]: FirmwareStatus.Failed }));
      setProgress((p) => ({ ...p, error: p.error || String(r?.data ?? "") }));
    }
  };

  const abort = (then?: () => void) =>
    Modal.confirm({
      title: t("update.firmware.abort"),
      content: t("update.firmware.abortAsk"),
      onOk: () => {
        EventsEmit(LEAVE_EVENT);
        then?.();
      },
    });

  const close = () => (runningRef.current ? abort(onClose) : onClose());
  const set = (p: Partial<ConnForm>) => setForm((f) => ({ ...f, ...p }));
  const busy = running || scan.running;
  const statusText = (uuid: string | undefined) => {
    switch (uuid ? status[uuid] : undefined) {
      case FirmwareStatus.Failed:
        return t("update.firmware.state.failed");
      case FirmwareStatus.Running:
        return t("update.firmware.state.running");
      case FirmwareStatus.Done:
        return t("update.firmware.state.done");
      default:
        return t("update.firmware.state.idle");
    }
  };

  return (
    <Modal open={open} title={t("update.firmware.title")} width={900} onCancel={close} footer={null} destroyOnHidden maskClosable={false}>
      <Space orientation="vertical" style={{ width: "100%" }} data-testid="firmware-dialog">
        <Space wrap>
          <Button data-testid="firmware-choose" disabled={running} onClick={chooseFile}>
            {t("update.firmware.choose")}
          </Button>
          <Select
            style={{ width: 360 }}
            disabled={running}
            value={file?.path}
            placeholder={t("update.firmware.choose")}
            options={[...paths].reverse().map((p) => ({ value: p, label: p }))}
            onChange={chooseRecent}
            data-testid="firmware-recent"
          />
        </Space>
        {file && info && (
          <Descriptions size="small" column={2} title={t("update.firmware.info")} data-testid="firmware-info">
            <Descriptions.Item label={t("update.firmware.version")}>{file.name}</Descriptions.Item>
            <Descriptions.Item label={t("update.firmware.models")}>{info.models.join(", ")}</Descriptions.Item>
            <Descriptions.Item label={t("update.firmware.id")}>
              <span data-testid="firmware-id">{info.id}</span>
            </Descriptions.Item>
            <Descriptions.Item label={t("update.firmware.checkCode")}>{info.checkCode}</Descriptions.Item>
          </Descriptions>
        )}
        <Space wrap>
          <span>{t("conn.type")}</span>
          <Select
            style={{ width: 110 }}
            disabled={busy}
            value={form.conn_type}
            options={SERIAL_TYPES.map((c) => ({ value: c.value, label: c.label }))}
            onChange={(v: ConnType) => {
              const f = withConnType(form, v);
              setForm(f);
              fetchPorts(f.conn_protocol);
            }}
          />
          <span>{t("conn.port")}</span>
          <span data-testid="firmware-port">
            <Select
              style={{ width: 220 }}
              disabled={busy}
              value={form.com}
              options={ports.map((p) => ({ value: p.value, label: p.label }))}
              onChange={(v: string) => set({ com: v })}
            />
          </span>
          <span>{t("update.firmware.baudDownload")}</span>
          <Select
            style={{ width: 110 }}
            disabled={busy || downloadAuto}
            value={downloadBaud}
            options={DOWNLOAD_RATES.map((r) => ({ value: r, label: String(r) }))}
            onChange={(v: number) => setDownloadBaud(v)}
          />
          <Checkbox checked={downloadAuto} disabled={busy} onChange={(e) => setDownloadAuto(e.target.checked)}>
            {t("conn.baudAuto")}
          </Checkbox>
          <span>{t("conn.no")}</span>
          <InputNumber
            min={0}
            max={126}
            disabled={busy || form.no_auto}
            value={form.no ?? null}
            onChange={(v) => set({ no: v ?? null })}
          />
          <Checkbox checked={form.no_auto} disabled={busy} onChange={(e) => set({ no_auto: e.target.checked })}>
            {t("conn.noAuto")}
          </Checkbox>
        </Space>
        <Space>
          <Button data-testid="firmware-scan" disabled={running || !form.com} onClick={startScan}>
            {scan.running ? t("update.firmware.scanStop") : t("update.firmware.scanStart")}
          </Button>
          {scan.running && <Typography.Text>{t("update.firmware.scanning")}</Typography.Text>}
          {!scan.running && scan.progress === 100 && (
            <Typography.Text data-testid="firmware-scan-done">{t("update.firmware.scanDone", { count: devices.length })}</Typography.Text>
          )}
        </Space>
        <Table
          size="small"
          rowKey={(d) => d.uuid ?? String(d.no)}
          pagination={false}
          dataSource={devices}
          data-testid="firmware-devices"
          columns={[
            { title: t("update.firmware.col.no"), render: (_: unknown, d: ScanDTX) => String(d.mc_no ?? d.no ?? "") },
            { title: t("update.firmware.col.name"), dataIndex: "name" },
            { title: t("update.firmware.col.version"), dataIndex: "version", render: (v: string) => <span data-testid="firmware-dev-version">{v}</span> },
            { title: t("update.firmware.col.checkCode"), dataIndex: "sc" },
            { title: t("update.firmware.col.sn"), dataIndex: "sn" },
            { title: t("update.firmware.col.state"), render: (_: unknown, d: ScanDTX) => <span data-testid="firmware-dev-state">{statusText(d.uuid)}</span> },
          ]}
        />
        <Steps
          size="small"
          current={Math.max(progress.step, 0)}
          status={progress.error ? "error" : progress.step === STEPS.length - 1 ? "finish" : "process"}
          items={STEPS.map((s) => ({ title: t(`update.firmware.step.${s}` as MessageId) }))}
        />
        <Progress percent={progress.percent} data-testid="firmware-progress" />
        {progress.elapsed !== null && (
          <Typography.Text>
            {t("update.firmware.elapsed")}: {progress.elapsed.toFixed(1)} s
          </Typography.Text>
        )}
        {progress.error && (
          <Typography.Text type="danger" data-testid="firmware-error">
            {t("update.firmware.failed")}: {messageText(replyMessage(progress.error))}
          </Typography.Text>
        )}
        <Space>
          <Button type="primary" data-testid="firmware-download" disabled={busy} onClick={download}>
            {t("update.firmware.download")}
          </Button>
          <Button danger data-testid="firmware-abort" disabled={!running} onClick={() => abort()}>
            {t("update.firmware.abort")}
          </Button>
        </Space>
        <Typography.Text type="warning">{t("update.firmware.tip")}</Typography.Text>
      </Space>
      <Modal
        open={done}
        title={t("update.firmware.done.title")}
        onCancel={() => setDone(false)}
        footer={
          <Button type="primary" data-testid="firmware-done-ok" onClick={() => setDone(false)}>
            {t("update.firmware.confirm")}
          </Button>
        }
      >
        {t("update.firmware.done.text")}
      </Modal>
    </Modal>
  );
}
