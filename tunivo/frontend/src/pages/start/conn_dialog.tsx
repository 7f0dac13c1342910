// The connection dialog: the connection form, the serial and CAN scan with
// its progress, and the found drives to choose from.
import { Button, Checkbox, InputNumber, Modal, Progress, Radio, Select, Space, Table, Typography } from "antd";
import { useCallback, useEffect, useRef, useState } from "react";
import { ListCOMs, ScanDTXs, StopScan } from "../../binding/app";
import { intlFN, type MessageId } from "../../app/lang";
import { EventsOn } from "../../runtime";
import { log } from "../../services/logger";
import { notifyError } from "../../services/notify";
import { opReplyMessage } from "../../services/reply";
import {
  CONN_TYPES,
  FD_DATA_RATES,
  FD_NOMINAL_RATES,
  NoType,
  PROTOCOLS,
  formFromConn,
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
} from "./conn";
import {
  chosenDrives,
  failReason,
  formFromReport,
  idleScan,
  initialSelection,
  machText,
  scanView,
  stationText,
  type ScanACK,
  type ScanDTX,
  type ScanView,
} from "./scan";
import { DatSelect } from "../dat_select";
import { BluePanel } from "./blue_panel";
import { blueResult, type BlueDevice } from "./blue";
import { repairCheck } from "./repair";

export const SCAN_EVENT = "event:scan_devices";

// A found drive across reports: its station and serial number.
const rowKey = (d: ScanDTX) => `${d.mc_no ?? d.no ?? ""}:${d.sn ?? ""}`;

export interface ConnResult {
  dtxs: ScanDTX[];
  conn: Record<string, unknown>;
}

const FORM_ERRORS: Record<FormError, MessageId> = {
  port_required: "conn.portRequired",
  station_required: "conn.noRequired",
  station_range: "conn.noRange",
  range_order: "conn.rangeOrder",
  range_required: "conn.noRequired",
};

function withDats(found: ScanDTX[], dats: Record<string, string>): ScanDTX[] {
  return found.map((d) => (Object.hasOwn(dats, rowKey(d)) ? { ...d, dat: dats[rowKey(d)] } : d));
}

export function ConnDialog(props: {
  open: boolean;
  readOnly?: boolean;
  // Changing the settings of an open project rather than starting one.
  edit?: boolean;
  conn?: Record<string, unknown> | null;
  onCancel: () => void;
  onResult: (r: ConnResult) => void;
}) {
  const { open, readOnly, edit, conn, onCancel, onResult } = props;
  const [form, setForm] = useState<ConnForm>(() => formFromConn(conn));
  const [ports, setPorts] = useState<Choice<string>[]>([]);
  const [scan, setScan] = useState<ScanView>(idleScan);
  const [started, setStarted] = useState(false);
  const [selected, setSelected] = useState<number[]>([]);
  // DATs chosen in the results; each report replaces the rows themselves.
  const [dats, setDats] = useState<Record<string, string>>({});
  const datsRef = useRef(dats);
  datsRef.current = dats;
  const [formError, setFormError] = useState<FormError | null>(null);
  const formRef = useRef(form);
  formRef.current = form;

  const fetchPorts = useCallback(async (protocol: string, keep?: string) => {
    const reply = await ListCOMs(protocol).catch(() => null);
    const list = portChoices(reply?.ok ? reply.data : reply?.data_);
    setPorts(list);
    setForm((f) =>
      f.conn_protocol !== protocol
        ? f
        : { ...f, com: keep && list.some((p) => p.value === keep) ? keep : (list[0]?.value ?? "") },
    );
  }, []);

  useEffect(() => {
    if (!open) return;
    const f = formFromConn(conn);
    setForm(f);
    setScan(idleScan());
    setStarted(false);
    setSelected([]);
    setDats({});
    fetchPorts(f.conn_protocol, f.com);
  }, [open, conn, fetchPorts]);

  // Scan reports while the dialog is open; leaving it stops the scan.
  useEffect(() => {
    if (!open) return;
    const off = EventsOn(SCAN_EVENT, (ack: ScanACK, err: unknown) => {
      const v = scanView(ack, err);
      const f = formRef.current;
      const upd = formFromReport(v.conn, isFD(f.conn_protocol), f.baud_rate_auto);
      if (Object.keys(upd).length) setForm((cur) => ({ ...cur, ...upd }));
      setScan(v);
      if (!v.running) setSelected(initialSelection(withDats(v.found, datsRef.current)));
    });
    return () => {
      off();
      StopScan().catch(() => undefined);
    };
  }, [open]);

  const startScan = async () => {
    const err = validateForm(form);
    setFormError(err);
    if (err) return;
    // A port whose adapter driver is faulty is repaired first, or not scanned.
    if (!(await repairCheck(form.com))) return;
    const a = scanArgs(form);
    log.info("scan", { com: a.com, protocol: a.protocol });
    setStarted(true);
    setScan({ ...idleScan(), running: true });
    setSelected([]);
    setDats({});
    const reply = await ScanDTXs(a.connType, a.protocol, a.com, a.baud, a.stations, a.extra).catch(() => null);
    if (!reply?.ok) {
      setScan(idleScan());
      // A refused scan says why (the open project's link holds the port).
      if (reply) notifyError(opReplyMessage(reply.data));
    }
  };

  const stopScan = () => {
    StopScan().catch(() => undefined);
  };

  const found = withDats(scan.found, dats);
  const [blue, setBlue] = useState<BlueDevice | null>(null);
  const enter = async () => {
    if (form.conn_type === "bluetooth") {
      if (blue) onResult(blueResult(blue));
      return;
    }
    await StopScan().catch(() => undefined);
    const dtxs = chosenDrives(found, selected);
    if (dtxs.length) onResult({ dtxs, conn: scan.conn ?? {} });
  };

  const set = (p: Partial<ConnForm>) => setForm((f) => ({ ...f, ...p }));
  const fd = isFD(form.conn_protocol);
  const rates = rateTable(form.conn_type, form.conn_protocol)?.choices ?? [];
  const disabled = !!readOnly || scan.running;
  const bt = form.conn_type === "bluetooth";
  const t = (id: MessageId) => intlFN(id);

  return (
    <Modal
      open={open}
      title={t(edit ? "start.reconnect.editTitle" : "conn.title")}
      width={860}
      onCancel={() => {
        StopScan().catch(() => undefined);
        onCancel();
      }}
      destroyOnHidden
      footer={
        <Button type="primary" data-testid="conn-enter" disabled={form.conn_type === "bluetooth" ? !blue : !selected.length || scan.running} onClick={enter}>
          {t(edit ? "start.reconnect.ok" : "conn.enter")}
        </Button>
      }
    >
      {readOnly && <Typography.Text type="warning">{t("conn.busy")}</Typography.Text>}
      <Space orientation="vertical" style={{ width: "100%" }}>
        <Space wrap>
          <span>{t("conn.type")}</span>
          <Select
            style={{ width: 120 }}
            disabled={disabled}
            value={form.conn_type}
            options={CONN_TYPES.map((c) => ({ value: c.value, label: c.value === "bluetooth" ? t("conn.bluetooth") : c.label }))}
            onChange={(v: ConnType) => {
              const f = withConnType(form, v);
              setForm(f);
              fetchPorts(f.conn_protocol);
            }}
          />
          <span>{t("conn.protocol")}</span>
          <Select
            style={{ width: 140 }}
            disabled={disabled}
            value={form.conn_protocol}
            options={PROTOCOLS[form.conn_type].map((p) => ({ value: p.value, label: p.label }))}
            onChange={(v: string) => {
              setForm(withProtocol(form, v));
              fetchPorts(v);
            }}
          />
        </Space>
        {!bt && (
          <Space wrap>
            <span>{t("conn.port")}</span>
            <span data-testid="conn-port">
              <Select
                style={{ width: 260 }}
                disabled={disabled}
                value={form.com || undefined}
                options={ports}
                onChange={(v: string) => set({ com: v })}
              />
            </span>
            <Button disabled={disabled} onClick={() => fetchPorts(form.conn_protocol, form.com)}>
              {t("conn.refresh")}
            </Button>
          </Space>
        )}
        {!bt && (
          <Space wrap>
            {!fd && (
              <>
                <span>{t("conn.baud")}</span>
                <Select
                  style={{ width: 140 }}
                  disabled={disabled || form.baud_rate_auto}
                  value={form.baud_rate}
                  options={rates}
                  onChange={(v: number) => set({ baud_rate: v })}
                />
              </>
            )}
            <Checkbox
              disabled={disabled}
              checked={form.baud_rate_auto}
              onChange={(e) => set({ baud_rate_auto: e.target.checked })}
            >
              {t("conn.baudAuto")}
            </Checkbox>
          </Space>
        )}
        {fd && (
          <Space wrap>
            <span>{t("conn.clientId")}</span>
            <InputNumber min={1} max={127} disabled={disabled} value={form.client_id} onChange={(v) => set({ client_id: v ?? undefined })} />
            <span>{t("conn.nominalBaud")}</span>
            <Select style={{ width: 120 }} disabled={disabled} value={form.nominal_baud} options={FD_NOMINAL_RATES} onChange={(v: number) => set({ nominal_baud: v })} />
            <span>{t("conn.nominalSample")}</span>
            <InputNumber min={50} max={100} step={1} disabled={disabled} value={form.nominal_sample} onChange={(v) => set({ nominal_sample: v ?? undefined })} />
            <span>{t("conn.dataBaud")}</span>
            <Select style={{ width: 120 }} disabled={disabled} value={form.data_baud} options={FD_DATA_RATES} onChange={(v: number) => set({ data_baud: v })} />
            <span>{t("conn.dataSample")}</span>
            <InputNumber min={50} max={100} step={1} disabled={disabled} value={form.data_sample} onChange={(v) => set({ data_sample: v ?? undefined })} />
          </Space>
        )}
        {!bt && (
          <Space wrap>
            <span>{t("conn.station")}</span>
            <Radio.Group disabled={disabled} value={form.no_type} onChange={(e) => setForm(withNoType(form, e.target.value))}>
              {[NoType.Single, NoType.Multi, NoType.All].map((nt) => (
                <Radio key={nt} value={nt} disabled={noTypeDisabled(form.conn_type, nt)}>
                  {t(`conn.noType.${nt}` as MessageId)}
                </Radio>
              ))}
            </Radio.Group>
            {form.no_type === NoType.Single && (
              <>
                <Checkbox disabled={disabled} checked={form.no_auto} onChange={(e) => set({ no_auto: e.target.checked })}>
                  {t("conn.noAuto")}
                </Checkbox>
                {!form.no_auto && (
                  <InputNumber placeholder={t("conn.no")} min={0} max={126} disabled={disabled} value={form.no} onChange={(v) => set({ no: v })} />
                )}
              </>
            )}
            {form.no_type !== NoType.Single && (
              <>
                <InputNumber min={0} max={126} disabled={disabled || form.no_type === NoType.All} value={form.start_no} onChange={(v) => set({ start_no: v })} />
                <span>-</span>
                <InputNumber min={0} max={126} disabled={disabled || form.no_type === NoType.All} value={form.end_no} onChange={(v) => set({ end_no: v })} />
              </>
            )}
          </Space>
        )}
        {formError && <Typography.Text type="danger">{t(FORM_ERRORS[formError])}</Typography.Text>}
        {bt && <BluePanel disabled={!!readOnly} onChoose={setBlue} />}
        {!bt && (
          <Space>
            {scan.running ? (
              <Button data-testid="scan-stop" onClick={stopScan}>
                {t("scan.stop")}
              </Button>
            ) : (
              <Button type="primary" data-testid="scan-start" disabled={!!readOnly} onClick={startScan}>
                {t("scan.start")}
              </Button>
            )}
            {started && scan.running && <span>{t("scan.running")}</span>}
            {started && !scan.running && scan.failed && (
              <Typography.Text type="danger" data-testid="scan-failed-text">
                {intlFN(scan.errored ? "frame.scan.failedText" : "frame.scan.noneText")}
              </Typography.Text>
            )}
            {started && !scan.running && (
              <span data-testid="scan-done">
                {t("scan.done")}
                <Progress style={{ width: 200, display: "inline-block", marginLeft: 8 }} percent={scan.progress} status={scan.failed ? "exception" : undefined} />
              </span>
            )}
          </Space>
        )}
        {found.length > 0 && (
          <>
            <Typography.Text strong>
              {t("scan.found")} {intlFN("scan.unit", { n: found.length })}
            </Typography.Text>
            <Table
              className="scan-found"
              size="small"
              pagination={false}
              rowKey={(r) => String(r.key)}
              dataSource={found.map((d, i) => ({ ...d, key: i }))}
              rowSelection={{
                // Table keys are texts; the selection keeps row indices.
                selectedRowKeys: selected.map(String),
                onChange: (keys) => setSelected(keys.map(Number)),
                getCheckboxProps: (r: ScanDTX) => ({ disabled: !r.dat }),
              }}
              columns={[
                { title: t("scan.col.no"), dataIndex: "mc_no", render: (v: number) => stationText(v) },
                { title: t("scan.col.name"), dataIndex: "name" },
                { title: t("scan.col.version"), dataIndex: "version" },
                { title: t("scan.col.sn"), dataIndex: "sn" },
                { title: t("scan.col.mach"), dataIndex: "mach", render: (v: number) => machText(v) },
                {
                  title: t("scan.col.dat"),
                  dataIndex: "dat",
                  render: (v: string, r: ScanDTX) => (
                    <DatSelect
                      name={r.name ?? ""}
                      value={v}
                      disabled={scan.running}
                      onChange={(dat) => {
                        setDats((m) => ({ ...m, [rowKey(r)]: dat }));
                        const at = found.findIndex((d) => rowKey(d) === rowKey(r));
                        // A row without a DAT cannot stay chosen; a row that
                        // gets its first DAT is chosen, as rows that came with one are.
                        if (!dat) setSelected((sel) => sel.filter((i) => i !== at));
                        else if (!v && at >= 0) setSelected((sel) => (sel.includes(at) ? sel : [...sel, at]));
                      }}
                    />
                  ),
                },
              ]}
            />
          </>
        )}
        {scan.failures.length > 0 && (
          <>
            <Typography.Text strong>
              {t("scan.failed")} {intlFN("scan.unit", { n: scan.failures.length })}
            </Typography.Text>
            <Table
              size="small"
              pagination={false}
              rowKey={(r) => String(r.key)}
              dataSource={scan.failures.map((d, i) => ({ ...d, key: i }))}
              columns={[
                { title: t("scan.col.no"), dataIndex: "mc_no", render: (v: number, r: ScanDTX) => stationText(v ?? r.no) },
                {
                  title: t("scan.col.reason"),
                  render: (_v: unknown, r: ScanDTX) => t(failReason(r) === "rate" ? "scan.reason.rate" : "scan.reason.noReply"),
                },
              ]}
            />
          </>
        )}
      </Space>
    </Modal>
  );
}
