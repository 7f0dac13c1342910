// The error history: the eight records read in one batch, newest first, and
// clearing them behind the manufacturer password.
import { Button, Input, Modal, Progress, Space, Table } from "antd";
import { useEffect, useRef, useState } from "react";
import { VerifyFactoryPass } from "../../binding/app";
import { BatchRead } from "../../hooks/request_keys";
import type { ACK } from "../../binding/types";
import { intlFN } from "../../app/lang";
import { notifyError, notifySuccess } from "../../services/notify";
import { batchReplies } from "../params/refresh";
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

// The manufacturer password, checked by the program (the page never holds
// the setting); once it passed, the drive gets it and the clear command.
export function PasswordDialog({ no, onClose }: { no: number; onClose(): void }) {
  const t = intlFN;
  const [pw, setPw] = useState("");
  const [err, setErr] = useState("");
  const [busy, setBusy] = useState(false);
  const confirm = async () => {
    if (!pw) return setErr(t("faults.password.required"));
    setBusy(true);
    try {
      const v = await VerifyFactoryPass(pw).catch(() => null);
      if (!v?.ok) return setErr(t("faults.password.wrong"));
      // The drive takes the password as a number.
      const value = /^\d+$/.test(pw) ? Number(pw) : pw;
      const a = await write(no, OD_FAULT.password, value);
      const b = a.ok ? await write(no, OD_FAULT.storeCheck, CLEAR_HISTORY) : a;
      if (a.ok && b.ok) notifySuccess(t("faults.history.clearDone"));
      else notifyError(t("faults.history.clearFailed"));
      onClose();
    } finally {
      setBusy(false);
    }
  };
  return (
    <Modal
      open
      title={t("faults.password.title")}
      okText={t("faults.shared.confirm")}
      cancelText={t("faults.shared.close")}
      confirmLoading={busy}
      onOk={confirm}
      onCancel={onClose}
    >
      <div data-testid="factory-password">
        <div>{t("faults.password.label")}</div>
        <Input.Password data-testid="factory-password-input" value={pw} onChange={(e) => setPw(e.target.value)} onPressEnter={confirm} />
        {err && <div style={{ color: "#ff4d4f" }}>{err}</div>}
      </div>
    </Modal>
  );
}

export function History({ no, levelOf }: { no: number; levelOf?: (code: string) => string }) {
  const t = intlFN;
  const [progress, setProgress] = useState<number | null>(null);
  const [records, setRecords] = useState<HistoryRecord[] | null>(null);
  const [asking, setAsking] = useState(false);
  // One batch read, with the progress as a whole percentage rounded up; it
  // stops when the screen leaves.
  const batch = useRef<BatchRead | null>(null);
  if (!batch.current)
    batch.current = new BatchRead(true, () => {
      const p = batch.current?.progress;
      if (p && p.total > 0) setProgress((now) => (now === null ? now : Math.ceil((p.done / p.total) * 100)));
    });
  useEffect(() => () => batch.current?.stop(), []);
  const read = async () => {
    setProgress(0);
    try {
      const m = await batch.current!.pullValues([no], [...HISTORY_ODS]);
      setRecords(recordsOf(Object.fromEntries(batchReplies(m))));
    } finally {
      setProgress(null);
    }
  };
  const pct = progress ?? 0;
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
      {asking && <PasswordDialog no={no} onClose={() => setAsking(false)} />}
      <Space>
        <Button size="small" data-testid="history-read" loading={progress !== null} onClick={read}>
          {t("faults.history.read")}
        </Button>
        <Button size="small" danger data-testid="history-clear" onClick={() => setAsking(true)}>
          {t("faults.history.clear")}
        </Button>
        {progress !== null && <Progress percent={pct} size="small" style={{ width: 160 }} />}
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
