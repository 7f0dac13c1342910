// The fault screen, first layout: the current error, the two error status
// words with their masks, the diagnosis record and the history.
import { Button, Descriptions, Space, Switch, Table, Tabs, Tag, Typography } from "antd";
import { useEffect, useState } from "react";
import { intlFN, type MessageId } from "../../app/lang";
import { useWatch } from "../../hooks/use_watch";
import { notifyError, notifySuccess } from "../../services/notify";
import { refreshValues } from "../params/refresh";
import { faultReset, readNum, write } from "./actions";
import { useErrorSheet } from "./error_sheet";
import { History } from "./history";
import { bitNumber, bitState, canMask, codeText, ENCODER_RESET, findErrorRow, historyOd, HISTORY_FIELDS, maskWith, newestRecord, OD_FAULT, type ErrorRow } from "./rules";

export const WATCH_FAULT = [OD_FAULT.errorCode, OD_FAULT.status1, OD_FAULT.status2, OD_FAULT.mask1, OD_FAULT.mask2, OD_FAULT.controlWord];

export function ResetButton({ no, cw }: { no: number; cw: number | null }) {
  const t = intlFN;
  const [busy, setBusy] = useState(false);
  return (
    <Button
      size="small"
      type="primary"
      data-testid="fault-screen-reset"
      disabled={cw === null}
      loading={busy || (cw !== null && (cw & 0x80) !== 0)}
      onClick={async () => {
        setBusy(true);
        try {
          await faultReset(no);
          await refreshValues(no, [...WATCH_FAULT, OD_FAULT.statusWord]);
        } finally {
          setBusy(false);
        }
      }}
    >
      {t("faults.reset.button")}
    </Button>
  );
}

function StatusWord({ no, word, status, mask }: { no: number; word: 1 | 2; status: number | null; mask: number | null }) {
  const t = intlFN;
  const maskOd = word === 1 ? OD_FAULT.mask1 : OD_FAULT.mask2;
  const toggle = async (bit: number, active: boolean) => {
    // The mask as the drive holds it now, with the one bit set or cleared.
    const now = await readNum(no, maskOd);
    if (now === null) return notifyError(t("faults.status.setFailed"));
    const r = await write(no, maskOd, maskWith(now, bit, active));
    if (r.ok) notifySuccess(t("faults.status.setDone"));
    else notifyError(t("faults.status.setFailed"));
    await refreshValues(no, [maskOd]);
  };
  const rows = Array.from({ length: 16 }, (_, bit) => ({ bit }));
  return (
    <Table
      size="small"
      pagination={false}
      rowKey="bit"
      title={() => t(word === 1 ? "faults.status.word1" : "faults.status.word2")}
      data-testid={`status-word-${word}`}
      dataSource={rows}
      columns={[
        { key: "no", title: t("faults.status.bit"), render: (_: unknown, r) => bitNumber(r.bit) },
        {
          key: "state",
          title: t("faults.shared.status"),
          render: (_: unknown, r) => {
            if (status === null || mask === null) return "-";
            const s = bitState(status, mask, r.bit);
            if (s === "masked") return t("faults.status.maskedState");
            return <Tag color={s === "error" ? "red" : "green"} data-state={s}>{s === "error" ? "●" : "○"}</Tag>;
          },
        },
        { key: "desc", title: t("faults.status.desc"), render: (_: unknown, r) => t(`faults.status${word}.bit${r.bit}` as MessageId) },
        {
          key: "mask",
          render: (_: unknown, r) => (
            <Switch
              size="small"
              data-testid={`mask-${word}-${r.bit}`}
              checkedChildren={t("faults.status.active")}
              unCheckedChildren={t("faults.status.masked")}
              checked={mask !== null && ((mask >>> r.bit) & 1) === 1}
              disabled={mask === null || !canMask(word, r.bit)}
              onChange={(on) => toggle(r.bit, on)}
            />
          ),
        },
      ]}
    />
  );
}

const RECORD_ROWS: { f: (typeof HISTORY_FIELDS)[number]; label: MessageId }[] = [
  { f: "time", label: "faults.record.time" },
  { f: "code", label: "faults.field.code" },
  { f: "busVoltage", label: "faults.record.busVoltage" },
  { f: "speed", label: "faults.record.speed" },
  { f: "current", label: "faults.record.current" },
  { f: "driveTemp", label: "faults.record.driveTemp" },
  { f: "mode", label: "faults.record.mode" },
  { f: "pwm", label: "faults.record.pwm" },
  { f: "encoderTemp", label: "faults.record.encoderTemp" },
];

export function Diagnosis({ no, code, row }: { no: number; code: number | null; row: ErrorRow | undefined }) {
  const t = intlFN;
  const [record, setRecord] = useState<Record<string, string> | null>(null);
  useEffect(() => {
    setRecord(null);
    if (!code) return;
    let live = true;
    (async () => {
      const times: (number | null)[] = [];
      for (let r = 0; r < 8; r++) times.push(await readNum(no, historyOd(r, "time")));
      const newest = newestRecord(times);
      if (newest === null || !live) return;
      const out: Record<string, string> = {};
      for (const f of HISTORY_FIELDS) {
        const v = await readNum(no, historyOd(newest, f));
        out[f] = v === null ? "-" : f === "code" ? codeText(v) : String(v);
      }
      if (live) setRecord(out);
    })();
    return () => {
      live = false;
    };
  }, [no, code]);
  if (!code || !record) return <Typography.Text data-testid="diagnosis-empty">{t("faults.diag.empty")}</Typography.Text>;
  return (
    <div data-testid="diagnosis">
      <Typography.Title level={5}>{t("faults.diag.record")}</Typography.Title>
      <Table
        size="small"
        pagination={false}
        rowKey="f"
        dataSource={RECORD_ROWS}
        columns={[
          { key: "name", render: (_: unknown, r) => t(r.label) },
          { key: "value", title: t("faults.diag.value"), render: (_: unknown, r) => record[r.f] },
        ]}
      />
      <Typography.Title level={5}>{t("faults.diag.cause")}</Typography.Title>
      {(row?.Reasons ?? []).map((s, i) => (
        <div key={i}>{s}</div>
      ))}
      <Typography.Title level={5}>{t("faults.diag.remedy")}</Typography.Title>
      {(row?.Resolutions ?? []).map((s, i) => (
        <div key={i}>{s}</div>
      ))}
    </div>
  );
}

export function FaultV1({ no, axis }: { no: number; axis: string }) {
  const t = intlFN;
  const vals = useWatch("watch_fault", [no], WATCH_FAULT);
  const num = (od: number) => (vals[String(od)]?.ok && typeof vals[String(od)]!.data === "number" ? (vals[String(od)]!.data as number) : null);
  const { rows, failed } = useErrorSheet(no);
  useEffect(() => {
    if (failed) notifyError(t("faults.screen.datFailed"));
  }, [failed]); // eslint-disable-line react-hooks/exhaustive-deps
  const code = num(OD_FAULT.errorCode);
  const row = code ? findErrorRow(rows, code) : undefined;
  const resetEncoder = async () => {
    const r = await write(no, OD_FAULT.encoderReset, ENCODER_RESET);
    if (r.ok) notifySuccess(t("faults.reset.done"));
    else notifyError(t("faults.reset.failed"));
  };
  return (
    <div data-testid="fault-v1" style={{ padding: 12 }}>
      <Descriptions size="small" bordered column={5} data-testid="current-error">
        <Descriptions.Item label={t("faults.field.name")}>{row?.Description ?? "-"}</Descriptions.Item>
        <Descriptions.Item label={t("faults.current.axis")}>{axis}</Descriptions.Item>
        <Descriptions.Item label={t("faults.field.code")}>{code ? codeText(code) : "-"}</Descriptions.Item>
        <Descriptions.Item label={t("faults.field.resettable")}>{row?.Reset ?? "-"}</Descriptions.Item>
        <Descriptions.Item label={t("faults.field.level")}>{row?.Level ?? "-"}</Descriptions.Item>
      </Descriptions>
      <Space style={{ margin: "8px 0" }}>
        <ResetButton no={no} cw={num(OD_FAULT.controlWord)} />
        <Button size="small" data-testid="reset-encoder" onClick={resetEncoder}>
          {t("faults.current.resetEncoder")}
        </Button>
      </Space>
      <div style={{ display: "flex", gap: 12 }}>
        <StatusWord no={no} word={1} status={num(OD_FAULT.status1)} mask={num(OD_FAULT.mask1)} />
        <StatusWord no={no} word={2} status={num(OD_FAULT.status2)} mask={num(OD_FAULT.mask2)} />
      </div>
      <Tabs
        items={[
          { key: "diag", label: t("faults.diag.tab"), children: <Diagnosis no={no} code={code} row={row} /> },
          { key: "history", label: t("faults.history.tab"), children: <History no={no} /> },
        ]}
      />
    </div>
  );
}
