// The error history: the eight records read in one batch, newest first, and
// clearing them behind the manufacturer password.
import { Button, Input, Modal, Progress, Space, Table } from "antd";
import { useState } from "react";
import { VerifyFactoryPass } from "../../binding/app";
import type { ACK } from "../../binding/types";
import { intlFN } from "../../app/lang";
import { useBatchRead } from "../../hooks/request_keys";
import { notifyError, notifySuccess } from "../../services/notify";
import { shortReply } from "../params/reply_text";
import { write } from "./actions";
import { CLEAR_HISTORY, code4Text, HISTORY_FIELDS, HISTORY_ODS, historyOd, newestFirst, OD_FAULT, type HistoryField } from "./rules";

export interface HistoryRecord {
  key: number;
  time: number | null;
  cells: Record<HistoryField, string>;
}

export function recordsOf(values: Record<number, ACK | undefined>): HistoryRecord[] {
  const out: HistoryRecord[] = [];
  for (let r = 0; r < 8; r++) {
    const cells = {} as Record<HistoryField, string>;
    for (const f of HISTORY_FIELDS) {
      const a = values[historyOd(r, f)];
      cells[f] = !a ? "-" : !a.ok ? shortReply(a.data) : f === "code" ? code4Text(Number(a.data)) : String(a.data);
    }
    const tAck = values[historyOd(r, "time")];
    out.push({ key: r, time: tAck?.ok ? Number(tAck.data) : null, cells });
  }
  return newestFirst(out);
}

// The manufacturer password, checked by the program; resolves true once
// the drive took the clear command.
export function askPasswordThenClear(no: number): void {
  const t = intlFN;
  let pw = "";
  let setErr: (s: string) => void = () => undefined;
  function Body() {
    const [err, se] = useState("");
    setErr = se;
    return (
      <div data-testid="factory-password">
        <div>{t("faults.password.label")}</div>
        <Input.Password data-testid="factory-password-input" onChange={(e) => (pw = e.target.value)} />
        {err && <div style={{ color: "#ff4d4f" }}>{err}</div>}
      </div>
    );
  }
  Modal.confirm({
    title: t("faults.password.title"),
    content: <Body />,
    okText: t("faults.shared.confirm"),
    cancelText: t("faults.shared.close"),
    onOk: async () => {
      if (!pw) {
        setErr(t("faults.password.required"));
        throw new Error("required");
      }
      const v = await VerifyFactoryPass(pw).catch(() => null);
      if (!v?.ok) {
        setErr(t("faults.password.wrong"));
        throw new Error("wrong");
      }
      // The drive takes the password as a number.
      const value = /^\d+$/.test(pw) ? Number(pw) : pw;
      const a = await write(no, OD_FAULT.password, value);
      const b = a.ok ? await write(no, OD_FAULT.storeCheck, CLEAR_HISTORY) : a;
      if (a.ok && b.ok) notifySuccess(t("faults.history.clearDone"));
      else notifyError(t("faults.history.clearFailed"));
    },
  });
}

export function History({ no, levelOf }: { no: number; levelOf?: (code: string) => string }) {
  const t = intlFN;
  const batch = useBatchRead(true);
  const [records, setRecords] = useState<HistoryRecord[] | null>(null);
  const read = async () => {
    const m = await batch.pullODsVal([no], HISTORY_ODS);
    const values: Record<number, ACK | undefined> = {};
    for (const [ident, ack] of Object.entries(m ?? {})) values[parseInt(ident.slice(-6), 16)] = ack;
    setRecords(recordsOf(values));
  };
  const pct = batch.progress.total ? Math.ceil((batch.progress.done / batch.progress.total) * 100) : 0;
  const cols: { f: HistoryField; title: string }[] = [
    { f: "time", title: t("faults.history.time") },
    { f: "code", title: t("faults.field.code") },
    { f: "busVoltage", title: t("faults.history.busVoltage") },
    { f: "speed", title: t("faults.history.speed") },
    { f: "current", title: t("faults.history.current") },
    { f: "driveTemp", title: t("faults.history.driveTemp") },
    { f: "encoderTemp", title: t("faults.history.encoderTemp") },
    { f: "mode", title: t("faults.record.mode") },
    { f: "pwm", title: t("faults.record.pwm") },
  ];
  return (
    <Space direction="vertical" style={{ width: "100%" }} data-testid="fault-history">
      <Space>
        <Button size="small" data-testid="history-read" loading={batch.loading} onClick={read}>
          {t("faults.history.read")}
        </Button>
        <Button size="small" danger data-testid="history-clear" onClick={() => askPasswordThenClear(no)}>
          {t("faults.history.clear")}
        </Button>
        {batch.loading && <Progress percent={pct} size="small" style={{ width: 160 }} />}
      </Space>
      <Table
        size="small"
        pagination={false}
        rowKey="key"
        dataSource={records ?? []}
        columns={[
          ...cols.map((c) => ({ key: c.f, title: c.title, render: (_: unknown, r: HistoryRecord) => r.cells[c.f] })),
          ...(levelOf ? [{ key: "level", title: t("faults.v2.level"), render: (_: unknown, r: HistoryRecord) => levelOf(r.cells.code) }] : []),
        ]}
      />
    </Space>
  );
}
