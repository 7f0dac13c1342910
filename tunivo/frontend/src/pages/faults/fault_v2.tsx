// The fault screen, second layout: the active faults and warnings with the
// diagnosis of the chosen one, the history, and the fault dictionary.
import { Input, Space, Table, Tabs, Typography } from "antd";
import { useEffect, useMemo, useState } from "react";
import { intlFN } from "../../app/lang";
import { useWatch } from "../../hooks/use_watch";
import { useScreenProps } from "../params/screen_props";
import type { TabScreenProps } from "../tab_screen";
import { useErrorSheet } from "./error_sheet";
import { ResetButton } from "./fault_v1";
import { History } from "./history";
import { ACTIVE_FAULT_ODS, ACTIVE_WARNING_ODS, activeCodes, codeText, findErrorRow, OD_FAULT, type ErrorRow } from "./rules";

const MIN_ROWS = 5;

interface ActiveRow {
  key: string;
  index: number | "";
  code: number | null;
  row?: ErrorRow;
}

// Each non-zero entry is a row; blank rows fill up to five.
export function activeRows(values: unknown[], rows: ErrorRow[]): ActiveRow[] {
  const out: ActiveRow[] = activeCodes(values).map((code, i) => ({ key: `c${i}`, index: i + 1, code, row: findErrorRow(rows, code) }));
  for (let i = out.length; i < MIN_ROWS; i++) out.push({ key: `b${i}`, index: "", code: null });
  return out;
}

function ActiveTable(p: { title: string; data: ActiveRow[]; chosen: number | null; onChoose(c: number): void; testId: string }) {
  const t = intlFN;
  return (
    <Table
      size="small"
      pagination={false}
      title={() => p.title}
      data-testid={p.testId}
      rowKey="key"
      dataSource={p.data}
      onRow={(r) => ({ onClick: () => r.code !== null && p.onChoose(r.code), style: { background: r.code !== null && r.code === p.chosen ? "#e6f4ff" : undefined } })}
      columns={[
        { key: "i", title: t("faults.v2.index"), render: (_: unknown, r) => r.index },
        { key: "c", title: t("faults.v2.code"), render: (_: unknown, r) => (r.code === null ? "" : codeText(r.code)) },
        { key: "n", title: t("faults.v2.name"), render: (_: unknown, r) => r.row?.Description ?? "" },
        { key: "r", title: t("faults.field.resettable"), render: (_: unknown, r) => r.row?.Reset ?? "" },
        { key: "l", title: t("faults.v2.level"), render: (_: unknown, r) => r.row?.Level ?? "" },
      ]}
    />
  );
}

function Dictionary({ rows }: { rows: ErrorRow[] }) {
  const t = intlFN;
  const [kw, setKw] = useState("");
  const shown = rows.filter((r) => !kw || [r.ErrorCode, r.Description, r.Bit].some((v) => String(v ?? "").toLowerCase().includes(kw.toLowerCase())));
  return (
    <Space direction="vertical" style={{ width: "100%" }} data-testid="fault-dictionary">
      <Input size="small" placeholder={t("faults.v2.search")} value={kw} onChange={(e) => setKw(e.target.value)} style={{ width: 240 }} />
      <Table
        size="small"
        rowKey={(r) => String(r.ErrorCode)}
        dataSource={shown}
        columns={[
          { key: "c", title: t("faults.v2.code"), dataIndex: "ErrorCode" },
          { key: "b", title: t("faults.v2.bit"), dataIndex: "Bit" },
          { key: "n", title: t("faults.v2.name"), dataIndex: "Description" },
          { key: "r", title: t("faults.field.resettable"), dataIndex: "Reset" },
          { key: "l", title: t("faults.v2.level"), dataIndex: "Level" },
        ]}
      />
    </Space>
  );
}

export function FaultV2Body({ no }: { no: number }) {
  const t = intlFN;
  const ods = useMemo(() => [...ACTIVE_FAULT_ODS, ...ACTIVE_WARNING_ODS, OD_FAULT.controlWord], []);
  const vals = useWatch("watch_fault", [no], ods);
  const { rows } = useErrorSheet(no);
  const faults = activeRows(ACTIVE_FAULT_ODS.map((od) => (vals[String(od)]?.ok ? vals[String(od)]!.data : 0)), rows);
  const warnings = activeRows(ACTIVE_WARNING_ODS.map((od) => (vals[String(od)]?.ok ? vals[String(od)]!.data : 0)), rows);
  const [chosen, setChosen] = useState<number | null>(null);
  const first = faults[0]?.code ?? null;
  useEffect(() => {
    if (chosen === null || ![...faults, ...warnings].some((r) => r.code === chosen)) setChosen(first);
  }, [first]); // eslint-disable-line react-hooks/exhaustive-deps
  const row = chosen === null ? undefined : findErrorRow(rows, chosen);
  const cwAck = vals[String(OD_FAULT.controlWord)];
  const cw = cwAck?.ok && typeof cwAck.data === "number" ? cwAck.data : null;
  const levelOf = (code: string) => rows.find((r) => String(r.ErrorCode ?? "").toUpperCase() === code.replace(/^0x0*/i, "0x").toUpperCase())?.Level ?? "-";
  return (
    <div data-testid="fault-v2" style={{ padding: 12 }}>
      <Tabs
        items={[
          {
            key: "diag",
            label: t("faults.v2.diagTab"),
            children: (
              <Space direction="vertical" style={{ width: "100%" }}>
                <ResetButton no={no} cw={cw} />
                <ActiveTable title={t("faults.v2.faults")} data={faults} chosen={chosen} onChoose={setChosen} testId="active-faults" />
                <ActiveTable title={t("faults.v2.warnings")} data={warnings} chosen={chosen} onChoose={setChosen} testId="active-warnings" />
                <div data-testid="v2-diagnosis">
                  <Typography.Title level={5}>{t("faults.diag.cause")}</Typography.Title>
                  {(row?.Reasons ?? []).map((s, i) => (
                    <div key={i}>{s}</div>
                  ))}
                  <Typography.Title level={5}>{t("faults.v2.check")}</Typography.Title>
                  <div>{row?.Check ?? ""}</div>
                  <Typography.Title level={5}>{t("faults.diag.remedy")}</Typography.Title>
                  {(row?.Resolutions ?? []).map((s, i) => (
                    <div key={i}>{s}</div>
                  ))}
                </div>
              </Space>
            ),
          },
          {
            key: "history",
            label: t("faults.v2.historyTab"),
            children: (
              <div>
                <Typography.Title level={5}>{t("faults.v2.faultHistory")}</Typography.Title>
                <History no={no} levelOf={levelOf} />
              </div>
            ),
          },
          { key: "dict", label: t("faults.v2.dictionary"), children: <Dictionary rows={rows} /> },
        ]}
      />
    </div>
  );
}

export default function FaultV2(props: Partial<TabScreenProps>) {
  const sp = useScreenProps(props, "fault");
  return <FaultV2Body no={sp.no} />;
}
