// The offline dialog: a device model picked from the series sheet becomes a
// simulated device of a new project.
import { Button, Card, InputNumber, Modal, Radio, Select, Space, Table, Tabs, Typography } from "antd";
import { useEffect, useMemo, useState } from "react";
import { GetDatSeriesMappingSheet, ListUserDats } from "../../binding/app";
import { intlFN, type MessageId } from "../../app/lang";
import {
  FILTER_KEYS,
  codeText,
  narrow,
  nextStation,
  stationError,
  userCodes,
  type Filters,
  type OfflineDevice,
  type SeriesSheet,
} from "./offline";
import { newUuid } from "./scan";
import { DatSelect } from "../dat_select";

export interface OfflineResult {
  dtxs: { no: number; mc_no: number; name: string; dat: string }[];
  simulated_devices: OfflineDevice[];
}

const STATION_ERRORS: Record<string, MessageId> = {
  empty: "offline.noEmpty",
  range: "offline.noRange",
  duplicate: "offline.noDuplicate",
};

// A user code replaces the third dotted part of the standard DAT.
function datWithCode(dat: string, code: number): string {
  if (!code) return dat;
  const p = dat.split(".");
  if (p.length < 3) return dat;
  p[2] = String(code);
  return p.join(".");
}

export function OfflineDialog(props: { open: boolean; onCancel: () => void; onResult: (r: OfflineResult) => void }) {
  const { open, onCancel, onResult } = props;
  const [sheet, setSheet] = useState<SeriesSheet>({});
  const [userDats, setUserDats] = useState<string[]>([]);
  const [series, setSeries] = useState<[number, number]>([0, 0]);
  const [wanted, setWanted] = useState<Filters>({});
  const [code, setCode] = useState(0);
  const [list, setList] = useState<OfflineDevice[]>([]);
  const [selected, setSelected] = useState(0);
  // The user code each row was added with, for its DAT choice.
  const [rowCodes, setRowCodes] = useState<Record<string, number>>({});
  const t = (id: MessageId) => intlFN(id);

  useEffect(() => {
    if (!open) return;
    setList([]);
    setSelected(0);
    setSeries([0, 0]);
    GetDatSeriesMappingSheet()
      .then((r) => setSheet(r?.ok && r.data ? r.data : {}))
      .catch(() => setSheet({}));
    ListUserDats()
      .then((r) => setUserDats(r?.ok && Array.isArray(r.data) ? r.data.map(String) : []))
      .catch(() => setUserDats([]));
  }, [open]);

  const groups = sheet.series_group ?? [];
  const devices = groups[series[0]]?.series[series[1]]?.devices ?? [];
  const n = useMemo(() => narrow(devices, wanted), [devices, wanted]);
  const codes = n.device ? userCodes(n.device.dat, userDats) : [];
  const useCode = codes.includes(code) ? code : 0;
  const caption = (k: string) => sheet.name_mapping?.[k] ?? k;

  const add = () => {
    if (!n.device) return;
    const no = nextStation(list);
    const uuid = newUuid();
    setRowCodes({ ...rowCodes, [uuid]: useCode });
    setList([
      ...list,
      {
        no,
        mc_no: no,
        name: n.device.device_name,
        firmware_version: n.device.firmware_version,
        dat: datWithCode(n.device.dat, useCode),
        uuid,
      },
    ]);
  };

  const errors = list.map((d, i) => stationError(list, i, d.mc_no));
  const row = list[selected];
  const enter = () => {
    if (!row || errors[selected]) return;
    onResult({
      dtxs: [{ no: row.no, mc_no: row.mc_no!, name: row.name, dat: row.dat }],
      simulated_devices: [row],
    });
  };

  return (
    <Modal
      open={open}
      title={t("offline.title")}
      width={860}
      onCancel={onCancel}
      destroyOnHidden
      footer={
        <Button type="primary" data-testid="offline-enter" disabled={!row || !!errors[selected]} onClick={enter}>
          {t("conn.enter")}
        </Button>
      }
    >
      <Typography.Text strong>{t("offline.series")}</Typography.Text>
      <Tabs
        activeKey={String(series[0])}
        onChange={(k) => setSeries([Number(k), 0])}
        items={groups.map((g, gi) => ({
          key: String(gi),
          label: g.group_name,
          children: (
            <Space wrap>
              {g.series.map((s, si) => (
                <Card
                  key={s.series_name}
                  size="small"
                  hoverable
                  style={{ width: 140, borderColor: series[0] === gi && series[1] === si ? "#1677ff" : undefined }}
                  onClick={() => setSeries([gi, si])}
                  cover={<img alt="" src={`/resources/image/${s.series_name.toUpperCase()}.png`} style={{ height: 60, objectFit: "contain" }} onError={(e) => (e.currentTarget.style.visibility = "hidden")} />}
                >
                  {s.series_name} {t("offline.seriesUnit")}
                </Card>
              ))}
            </Space>
          ),
        }))}
      />
      <Space wrap style={{ marginTop: 8 }}>
        {FILTER_KEYS.map((k) => (
          <Space key={k}>
            <span>{caption(k)}</span>
            <Select
              style={{ width: 120 }}
              value={n.filters[k]}
              options={n.options[k].map((v) => ({ value: v, label: v }))}
              onChange={(v: string) => setWanted({ ...n.filters, [k]: v })}
            />
          </Space>
        ))}
      </Space>
      <Space wrap style={{ marginTop: 8 }}>
        <span>{t("offline.userCode")}</span>
        <Radio.Group value={useCode === 0 ? "std" : "user"} onChange={(e) => setCode(e.target.value === "std" ? 0 : (codes[0] ?? 0))}>
          <Radio value="std">{t("offline.standard")}</Radio>
          <Radio value="user" disabled={!codes.length}>
            <Select
              style={{ width: 90 }}
              disabled={!codes.length}
              value={useCode ? useCode : undefined}
              options={codes.map((c) => ({ value: c, label: codeText(c) }))}
              onChange={(v: number) => setCode(v)}
            />
          </Radio>
        </Radio.Group>
        <span>{t("offline.firmware")}</span>
        <Radio checked disabled>
          {t("offline.latest")}
        </Radio>
        <Button data-testid="offline-add" disabled={!n.device} onClick={add}>
          {t("offline.add")}
        </Button>
      </Space>
      <Typography.Title level={5} style={{ marginTop: 12 }}>
        {t("offline.list")}
      </Typography.Title>
      <Table
        className="offline-list"
        size="small"
        pagination={false}
        rowKey={(r: OfflineDevice) => r.uuid ?? String(r.no)}
        dataSource={list}
        rowSelection={{
          type: "radio",
          selectedRowKeys: row ? [row.uuid ?? String(row.no)] : [],
          onChange: (_k, rows) => setSelected(list.indexOf(rows[0] as OfflineDevice)),
        }}
        columns={[
          {
            title: t("scan.col.no"),
            render: (_v: unknown, r: OfflineDevice, i: number) => (
              <Space orientation="vertical" size={0}>
                <InputNumber
                  value={r.mc_no}
                  onChange={(v) => setList(list.map((d, j) => (j === i ? { ...d, mc_no: v ?? null } : d)))}
                />
                {errors[i] && <Typography.Text type="danger">{t(STATION_ERRORS[errors[i]!])}</Typography.Text>}
              </Space>
            ),
          },
          { title: t("scan.col.name"), dataIndex: "name" },
          { title: t("scan.col.version"), dataIndex: "firmware_version", render: (v: string) => v || "-" },
          {
            title: t("scan.col.dat"),
            dataIndex: "dat",
            render: (v: string, r: OfflineDevice) => (
              <DatSelect
                name={r.name}
                value={v}
                userCode={r.uuid ? rowCodes[r.uuid] : undefined}
                onChange={(dat) => setList((l) => l.map((d) => (d.uuid === r.uuid ? { ...d, dat } : d)))}
              />
            ),
          },
          {
            title: "",
            render: (_v: unknown, _r: OfflineDevice, i: number) => (
              <Button size="small" type="link" danger onClick={() => (setList(list.filter((_d, j) => j !== i)), setSelected(0))}>
                {t("start.delete")}
              </Button>
            ),
          },
        ]}
      />
    </Modal>
  );
}
