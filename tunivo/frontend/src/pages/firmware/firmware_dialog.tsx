// The firmware download dialog: the firmware file, the connection (serial
// line, CAN, CAN FD or Bluetooth) and the search for the drive, the download
// with its steps, and the abort.
import { Button, Checkbox, Descriptions, InputNumber, Modal, Progress, Radio, Select, Space, Steps, Table, Typography } from "antd";
import { useCallback, useEffect, useRef, useState } from "react";
import { Brush, GetDevDPJ, GetFirmwareInfo, ListCOMs, ScanBrushDTXs, SelectFirmware, StopScan } from "../../binding/app";
import { intlFN, type MessageId } from "../../app/lang";
import { EventsEmit, EventsOn } from "../../runtime";
import { notifyError } from "../../services/notify";
import { store } from "../../store";
import { servCFG } from "../../store/models/serv_cfg";
import { cfgOfDevDpj, type ProjectCfg } from "../start/project";
import { messageText, replyMessage } from "../../services/reply";
import { repairCheck } from "../start/repair";
import {
  CONN_TYPES,
  FD_DATA_RATES,
  FD_NOMINAL_RATES,
  NoType,
  PROTOCOLS,
  defaultForm,
  isFD,
  noTypeDisabled,
  portChoices,
  rateTable,
  scanArgs,
  validateForm,
  withConnType,
  withNoType,
  withProtocol,
  type Choice,
  type ConnForm,
  type ConnType,
  type FormError,
} from "../start/conn";
import { formFromReport, idleScan, scanView, type ScanACK, type ScanDTX, type ScanView } from "../start/scan";
import { blueKey, moduleText, type BlueDevice } from "../start/blue";
import { useBlueScan } from "../start/blue_scan";
import {
  FirmwareStatus,
  PATHS_KEY,
  STEPS,
  blueDevice,
  brushConn,
  crcOf,
  foundDevice,
  idleProgress,
  nextProgress,
  parseDesc,
  projectForm,
  readPaths,
  withNewRecord,
  withPath,
  withoutPath,
  type FirmwareFile,
  type Progress as BrushProgress,
} from "./firmware";

const SCAN_EVENT = "event:scan_devices";
const BRUSH_EVENT = "event:brush";
const LEAVE_EVENT = "event:brush:leave";
const isSerial = (type: ConnType) => type === "RS232" || type === "RS485";
const DOWNLOAD_RATES = [9600, 19200, 38400, 115200, 500000, 1000000];

const FORM_ERRORS: Record<FormError, MessageId> = {
  port_required: "conn.portRequired",
  station_required: "conn.noRequired",
  station_range: "conn.noRange",
  range_order: "conn.rangeOrder",
  range_required: "conn.noRequired",
};

const t = (id: MessageId, v?: Record<string, string | number>) => intlFN(id, v);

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
  // The open project, whose connection and devices the dialog works on.
  const [project, setProject] = useState<ProjectCfg | null>(null);
  const [chosen, setChosen] = useState<string | null>(null);
  // Identities read back after a download over Bluetooth, by uuid, shown
  // over the scan's own list.
  const [blueRecords, setBlueRecords] = useState<Record<string, Partial<ScanDTX>>>({});
  const [blueStarted, setBlueStarted] = useState(false);
  const bt = form.conn_type === "bluetooth";
  // A project's Bluetooth drives are its own: no scan then.
  const blueScan = useBlueScan(open && bt && !project);
  const runningRef = useRef(false);
  runningRef.current = running;
  const formRef = useRef(form);
  formRef.current = form;

  const fetchPorts = useCallback(async (protocol: string) => {
    const reply = await ListCOMs(protocol).catch(() => null);
    const list = portChoices(reply?.ok ? reply.data : reply?.data_);
    setPorts(list);
    setForm((f) => ({ ...f, com: list.some((p) => p.value === f.com) ? f.com : (list[0]?.value ?? "") }));
  }, []);

  useEffect(() => {
    if (!open) return;
    let live = true;
    (async () => {
      const reply = await GetDevDPJ().catch(() => null);
      const cfg = reply?.ok ? cfgOfDevDpj(reply.data) : null;
      if (!live) return;
      if (cfg && cfg.dtxs.length) {
        const f = projectForm(cfg.conn, cfg.dtxs);
        setProject(cfg);
        setForm(f);
        setDevices(cfg.dtxs as ScanDTX[]);
        setChosen((cfg.dtxs[0] as ScanDTX).uuid ?? null);
        fetchPorts(f.conn_protocol);
      } else {
        setProject(null);
        fetchPorts(form.conn_protocol);
      }
    })();
    return () => {
      live = false;
    };
    // The port list follows the protocol only when the dialog opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, fetchPorts]);

  // Scan reports and download steps while the dialog is open; leaving it
  // stops the scan.
  useEffect(() => {
    if (!open) return;
    const offScan = EventsOn(SCAN_EVENT, (ack: ScanACK, err: unknown) => {
      const v = scanView(ack, err);
      const f = formRef.current;
      // CAN FD learns the rates the search found.
      const upd = formFromReport(v.conn, isFD(f.conn_protocol), f.baud_rate_auto);
      if (Object.keys(upd).length) setForm((cur) => ({ ...cur, ...upd }));
      setScan(v);
      if (!v.running) {
        const found = v.found.filter((d) => d.mc_no !== undefined || d.no !== undefined);
        setDevices(found);
        setChosen(found[0]?.uuid ?? null);
        const first = found[0] ? foundDevice(found[0], f.conn_type) : null;
        if (first?.downloadBaud) {
          setDownloadBaud(first.downloadBaud);
          setDownloadAuto(false);
        }
      }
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

  const startBlueScan = async () => {
    if (blueScan.running) return blueScan.stop();
    setBlueRecords({});
    setChosen(null);
    setBlueStarted(true);
    await blueScan.start();
  };

  const startScan = async () => {
    if (bt) return startBlueScan();
    if (scan.running) {
      StopScan().catch(() => undefined);
      return;
    }
    const bad = validateForm(form);
    if (bad) return notifyError(t(FORM_ERRORS[bad]));
    // A port whose adapter driver is faulty is repaired first, or not scanned.
    if (!(await repairCheck(form.com))) return;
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
  // Without a project the Bluetooth list is the scan's, and a drive must be
  // chosen in it; on a serial or CAN link the first drive found is the default.
  const blueList = bt && !project;
  const keyOf = (d: ScanDTX) => (blueList ? blueKey(d) : (d.uuid ?? String(d.no)));
  const shown: ScanDTX[] = blueList
    ? Object.entries(blueRecords).reduce((l, [uuid, rec]) => withNewRecord(l, uuid, rec), blueScan.list as ScanDTX[])
    : devices;
  const chosenDTX = shown.find((d) => keyOf(d) === chosen) ?? (blueList ? undefined : shown[0]);
  const device = chosenDTX
    ? bt
      ? blueDevice(chosenDTX as BlueDevice, String(project?.conn.ble_addr ?? ""))
      : foundDevice(chosenDTX, form.conn_type).device
    : null;

  const download = async () => {
    if (!file || !info?.id) return notifyError(t("update.firmware.needFile"));
    if (bt && !device?.ble_addr) return notifyError(t("update.firmware.chooseBle"));
    if (!device) return notifyError(t("update.firmware.needDevice"));
    // The scan's connections to the drives end before the download opens its own.
    if (blueScan.running) await blueScan.stop();
    setRunning(true);
    setDone(false);
    setProgress(idleProgress());
    setStatus((s) => ({ ...s, [device.uuid]: FirmwareStatus.Running }));
    const baud = downloadAuto || !isSerial(form.conn_type) ? 0 : downloadBaud;
    const r = await Brush(brushConn(form, device, baud), device.uuid, device.no, info.id, file.path, crcOf(info.checkCode)).catch(
      () => null,
    );
    setRunning(false);
    if (r?.ok) {
      setStatus((s) => ({ ...s, [device.uuid]: FirmwareStatus.Done }));
      if (r.data) {
        const rec = r.data as Partial<ScanDTX>;
        if (blueList) setBlueRecords((m) => ({ ...m, [device.uuid]: rec }));
        else setDevices((list) => withNewRecord(list, device.uuid, rec));
        // The project's own device takes the new identity too.
        if (project) {
          const dtxs = store.getState().servCFG.dtxs as ScanDTX[];
          store.dispatch(servCFG.actions.mergeCFG({ dtxs: withNewRecord(dtxs, device.uuid, rec) as never }));
        }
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
  const scanRunning = bt ? blueScan.running : scan.running;
  // A Bluetooth drive's "no" is a device id, not a station.
  const stationCell = (d: ScanDTX) =>
    bt ? (typeof d.mc_no === "number" && d.mc_no >= 0 ? String(d.mc_no) : "-") : String(d.mc_no ?? d.no ?? "");
  // A project's connection is its own: it cannot be changed here.
  const locked = busy || !!project;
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
          <span data-testid="firmware-type">
          <Select
            style={{ width: 110 }}
            disabled={locked}
            value={form.conn_type}
            options={CONN_TYPES.map((c) => ({ value: c.value, label: c.value === "bluetooth" ? t("conn.bluetooth") : c.label }))}
            onChange={(v: ConnType) => {
              const f = withConnType(form, v);
              setForm(f);
              setChosen(null);
              if (v !== "bluetooth") fetchPorts(f.conn_protocol);
            }}
          />
          </span>
          {form.conn_type === "CAN" && (
            <span data-testid="firmware-protocol">
            <Select
              style={{ width: 150 }}
              disabled={locked}
              value={form.conn_protocol}
              options={PROTOCOLS[form.conn_type].map((p) => ({ value: p.value, label: p.label }))}
              onChange={(v: string) => {
                const f = withProtocol(form, v);
                setForm(f);
                fetchPorts(f.conn_protocol);
              }}
            />
            </span>
          )}
          {!bt && (
            <>
              <span>{t("conn.port")}</span>
              <span data-testid="firmware-port">
                <Select
                  style={{ width: 220 }}
                  disabled={locked}
                  value={form.com}
                  options={ports.map((p) => ({ value: p.value, label: p.label }))}
                  onChange={(v: string) => set({ com: v })}
                />
              </span>
            </>
          )}
          {!bt && !isFD(form.conn_protocol) && (
            <>
              <span>{t("conn.baud")}</span>
              <Select
                style={{ width: 120 }}
                disabled={locked || form.baud_rate_auto}
                value={form.baud_rate}
                options={(rateTable(form.conn_type, form.conn_protocol)?.choices ?? []).map((r) => ({ value: r.value, label: r.label }))}
                onChange={(v: number) => set({ baud_rate: v })}
              />
            </>
          )}
          {!bt && (
            <Checkbox checked={form.baud_rate_auto} disabled={locked} onChange={(e) => set({ baud_rate_auto: e.target.checked })}>
              {t("conn.baudAuto")}
            </Checkbox>
          )}
          {isSerial(form.conn_type) && (
            <>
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
            </>
          )}
        </Space>
        {isFD(form.conn_protocol) && (
          <Space wrap data-testid="firmware-fd">
            <span>{t("conn.clientId")}</span>
            <InputNumber min={1} max={127} disabled={locked} value={form.client_id} onChange={(v) => set({ client_id: v ?? undefined })} />
            <span>{t("conn.nominalBaud")}</span>
            <Select style={{ width: 120 }} disabled={locked || form.baud_rate_auto} value={form.nominal_baud} options={FD_NOMINAL_RATES} onChange={(v: number) => set({ nominal_baud: v })} />
            <span>{t("conn.nominalSample")}</span>
            <InputNumber min={50} max={100} step={1} disabled={locked} value={form.nominal_sample} onChange={(v) => set({ nominal_sample: v ?? undefined })} />
            <span>{t("conn.dataBaud")}</span>
            <Select style={{ width: 120 }} disabled={locked || form.baud_rate_auto} value={form.data_baud} options={FD_DATA_RATES} onChange={(v: number) => set({ data_baud: v })} />
            <span>{t("conn.dataSample")}</span>
            <InputNumber min={50} max={100} step={1} disabled={locked} value={form.data_sample} onChange={(v) => set({ data_sample: v ?? undefined })} />
          </Space>
        )}
        {!bt && (
          <Space wrap data-testid="firmware-stations">
            <Radio.Group disabled={locked} value={form.no_type} onChange={(e) => setForm(withNoType(form, e.target.value))}>
              {[NoType.Single, NoType.Multi, NoType.All].map((nt) => (
                <Radio key={nt} value={nt} disabled={noTypeDisabled(form.conn_type, nt)}>
                  {t(`conn.noType.${nt}` as MessageId)}
                </Radio>
              ))}
            </Radio.Group>
            <span>{t("conn.no")}</span>
            {form.no_type === NoType.Single ? (
              <>
                <InputNumber min={0} max={126} disabled={locked || form.no_auto} value={form.no ?? null} onChange={(v) => set({ no: v ?? null })} />
                <Checkbox checked={form.no_auto} disabled={locked} onChange={(e) => set({ no_auto: e.target.checked })}>
                  {t("conn.noAuto")}
                </Checkbox>
              </>
            ) : (
              <>
                <InputNumber
                  min={0}
                  max={126}
                  disabled={locked || form.no_type === NoType.All}
                  value={form.start_no ?? null}
                  onChange={(v) => set({ start_no: v ?? null })}
                />
                <span>-</span>
                <InputNumber
                  min={0}
                  max={126}
                  disabled={locked || form.no_type === NoType.All}
                  value={form.end_no ?? null}
                  onChange={(v) => set({ end_no: v ?? null })}
                />
              </>
            )}
          </Space>
        )}
        <Space>
          <Button data-testid="firmware-scan" disabled={running || !!project || (!bt && !form.com)} onClick={startScan}>
            {scanRunning ? t("update.firmware.scanStop") : t("update.firmware.scanStart")}
          </Button>
          {scanRunning && <Typography.Text>{t("update.firmware.scanning")}</Typography.Text>}
          {!scanRunning && (bt ? blueStarted : scan.progress === 100) && (
            <Typography.Text data-testid="firmware-scan-done">{t("update.firmware.scanDone", { count: shown.length })}</Typography.Text>
          )}
        </Space>
        <Table
          size="small"
          rowKey={keyOf}
          pagination={false}
          dataSource={shown}
          data-testid="firmware-devices"
          rowSelection={{
            type: "radio",
            selectedRowKeys: chosenDTX ? [keyOf(chosenDTX)] : [],
            onChange: (keys) => setChosen(String(keys[0] ?? "")),
            getCheckboxProps: () => ({ disabled: busy }),
          }}
          columns={[
            { title: t("update.firmware.col.no"), render: (_: unknown, d: ScanDTX) => stationCell(d) },
            ...(bt ? [{ title: t("update.firmware.col.ble"), render: (_: unknown, d: ScanDTX) => moduleText(d as BlueDevice) }] : []),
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
