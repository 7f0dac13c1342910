// The position table: 32 rows read from the drive, edited here and written
// back, exported to and imported from a table file.
import { Button, Input, Space, Table, Tag } from "antd";
import { useState, type HTMLAttributes, type ReactElement } from "react";
import { OpenFile, SaveFile } from "../../binding/app";
import { intlFN, type MessageId } from "../../app/lang";
import { useBatchRead } from "../../hooks/request_keys";
import { useWatch } from "../../hooks/use_watch";
import { writeOrdered } from "../../services/drive";
import { notifyError, notifySuccess } from "../../services/notify";
import { odHex } from "../params/dat_ix";
import { shortReply } from "../params/reply_text";
import { rowShow, storeEnv } from "../params/row_env";
import { useScreenProps } from "../params/screen_props";
import type { TabScreenProps } from "../tab_screen";
import { typedValue, useDatRows } from "./fields";
import {
  ALL_ODS,
  changedRows,
  CURRENT_ROW_OD,
  DEFAULT_FILE,
  emptyRow,
  fieldOf,
  FILE_EXT,
  odOf,
  parseTableFile,
  ROWS,
  rowsWith,
  rowWrites,
  tableFile,
  withField,
  type Column,
  type ControlField,
  type Row,
} from "./pos_table";

const MODES: MessageId[] = ["motor.posTable.absolute", "motor.posTable.relativeTarget", "motor.posTable.relativeActual"];
const TRIGGERS: MessageId[] = ["motor.posTable.ignore", "motor.posTable.wait", "motor.posTable.interrupt"];

interface Line extends Row {
  i: number;
}

export function PositionTable(props: Partial<TabScreenProps>): ReactElement {
  const sp = useScreenProps(props, "pos_table");
  const no = sp.no;
  const [rows, setRows] = useState<Row[]>(() => Array.from({ length: ROWS }, emptyRow));
  const [edited, setEdited] = useState<Set<number>>(new Set());
  const [editing, setEditing] = useState<{ row: number; col: Column; text: string } | null>(null);
  const [copied, setCopied] = useState<Row | null>(null);
  const [busy, setBusy] = useState("");
  const batch = useBatchRead();
  const current = useWatch("dat_input_pos_table", Number.isFinite(no) ? [no] : [], [CURRENT_ROW_OD]);
  const dat = useDatRows(no, [odOf("speed", 0)]);
  const speedIx = dat.get(odOf("speed", 0));

  const change = (row: number, next: Row) => {
    setRows((rs) => rs.map((r, i) => (i === row ? next : r)));
    setEdited((s) => new Set(s).add(row));
  };

  const speedText = (raw: number): string => {
    if (!speedIx) return String(raw);
    return rowShow(speedIx, storeEnv(no, null), "rpm").show(raw).text;
  };

  const commit = () => {
    if (!editing) return;
    const { row, col, text } = editing;
    setEditing(null);
    let v: number;
    if (col === "speed" && speedIx) {
      const ix = { ...speedIx, index: odOf("speed", row) };
      const t = typedValue(no, ix, text);
      if (!t.ok) return notifyError(t.msg);
      v = Number(t.value);
    } else {
      v = Number(text.trim());
      if (text.trim() === "" || !Number.isInteger(v)) return notifyError(intlFN("motor.field.required"));
    }
    change(row, { ...rows[row], [col]: v });
  };

  const read = async () => {
    setBusy("read");
    try {
      const m = await batch.pullODsVal([no], [...ALL_ODS]);
      const values: Record<number, unknown> = {};
      const failed: string[] = [];
      for (const [k, a] of Object.entries(m)) {
        if (a && a.ok) values[Number(k)] = a.data;
        else failed.push(`${odHex(Number(k))}:${shortReply(a?.data)}`);
      }
      setRows((rs) => rowsWith(rs, values));
      setEdited(new Set());
      if (failed.length) notifyError(failed.slice(0, 5).join("\n"));
      else if (Object.keys(m).length) notifySuccess();
    } finally {
      setBusy("");
    }
  };

  const write = async () => {
    setBusy("write");
    try {
      const results = await writeOrdered(no, rowWrites(rows, edited));
      const failed = results.filter((r) => !r.reply || !r.reply.ok);
      if (failed.length) notifyError(failed.map((f) => `${odHex(f.od)}:${shortReply(f.reply?.data)}`).join("\n"));
      else {
        setEdited(new Set());
        notifySuccess();
      }
    } finally {
      setBusy("");
    }
  };

  const exportFile = async () => {
    const r = await SaveFile(
      { "": tableFile(rows) },
      {
        DefaultFilename: DEFAULT_FILE,
        Title: intlFN("motor.posTable.exportTitle"),
        CanCreateDirectories: true,
        Filters: [{ DisplayName: intlFN("motor.posTable.fileType"), Pattern: `*.${FILE_EXT}` }],
      },
    ).catch((e: Error) => ({ ok: false, data: e.message }));
    if (r && r.ok) notifySuccess();
    else if (r && r.data) notifyError(shortReply(r.data));
  };

  const importFile = async () => {
    const r = await OpenFile({ Filters: [{ DisplayName: intlFN("motor.posTable.fileType"), Pattern: `*.${FILE_EXT}` }] }).catch(() => null);
    if (!r || !r.ok || typeof r.data !== "string" || r.data === "") return;
    const values = parseTableFile(r.data);
    if (!values) return notifyError(intlFN("motor.posTable.readError"));
    // The rows the file changes are to be written, beside those edited already.
    const next = rowsWith(rows, values);
    const changed = changedRows(rows, next);
    setRows(next);
    setEdited((s) => new Set([...s, ...changed]));
  };

  const numberCell = (col: Column, shown: (v: number) => string = String) => (_: unknown, l: Line) =>
    editing && editing.row === l.i && editing.col === col ? (
      <Input
        size="small"
        autoFocus
        value={editing.text}
        onChange={(e) => setEditing({ ...editing, text: e.target.value })}
        onPressEnter={commit}
        onBlur={commit}
      />
    ) : (
      <span
        className={`pt-cell pt-${col}`}
        style={{ cursor: "text", display: "inline-block", minWidth: 50 }}
        onClick={() => setEditing({ row: l.i, col, text: shown(l[col]) })}
      >
        {shown(l[col])}
      </span>
    );

  const fieldSelect = (f: ControlField, options: { value: number; label: string }[]) => (_: unknown, l: Line) => (
    <select
      className={`pt-${f}`}
      value={fieldOf(l.control, f)}
      onChange={(e) => change(l.i, { ...rows[l.i], control: withField(rows[l.i].control, f, Number(e.target.value)) })}
    >
      {options.map((o) => (
        <option key={o.value} value={o.value}>
          {o.label}
        </option>
      ))}
    </select>
  );
  const numbered = (n: number, from = 0) => Array.from({ length: n }, (_, i) => ({ value: i, label: String(i + from) }));

  const cur = current[String(CURRENT_ROW_OD)];
  const lines: Line[] = rows.map((r, i) => ({ ...r, i }));
  return (
    <div style={{ padding: 8 }} data-testid="pos-table">
      <Space style={{ marginBottom: 8 }} wrap>
        <Button data-testid="pt-read" loading={busy === "read"} disabled={!!busy} onClick={read}>
          {intlFN("motor.posTable.read")}
        </Button>
        <Button data-testid="pt-write" type="primary" loading={busy === "write"} disabled={!!busy || edited.size === 0} onClick={write}>
          {intlFN("motor.posTable.write")}
        </Button>
        <Button data-testid="pt-import" onClick={importFile}>
          {intlFN("scope.action.import")}
        </Button>
        <Button data-testid="pt-export" onClick={exportFile}>
          {intlFN("scope.action.export")}
        </Button>
        <span data-testid="pt-current">
          {intlFN("motor.posTable.currentIndex")}: {cur?.ok ? String(cur.data) : "-"}
        </span>
      </Space>
      <Table<Line>
        size="small"
        rowKey="i"
        pagination={false}
        scroll={{ y: "calc(100vh - 200px)", x: 1500 }}
        dataSource={lines}
        onRow={(l) => ({ "data-row": l.i }) as HTMLAttributes<HTMLElement>}
        columns={[
          {
            title: intlFN("motor.posTable.index"),
            width: 110,
            fixed: "left",
            render: (_: unknown, l: Line) => (
              <span>
                {l.i} {edited.has(l.i) && <Tag color="orange">{intlFN("motor.posTable.editing")}</Tag>}
              </span>
            ),
          },
          { title: intlFN("motor.posTable.mode"), width: 110, render: fieldSelect("mode", MODES.map((m, i) => ({ value: i, label: intlFN(m) }))) },
          { title: intlFN("motor.posTable.trigger"), width: 90, render: fieldSelect("trigger", TRIGGERS.map((m, i) => ({ value: i, label: intlFN(m) }))) },
          { title: intlFN("motor.posTable.position"), width: 120, render: numberCell("position") },
          { title: intlFN("motor.posTable.speed"), width: 110, render: numberCell("speed", speedText) },
          { title: intlFN("motor.posTable.delay"), width: 90, render: numberCell("delay") },
          { title: intlFN("motor.posTable.accel"), width: 80, render: fieldSelect("accel", numbered(8, 1)) },
          { title: intlFN("motor.posTable.decel"), width: 80, render: fieldSelect("decel", numbered(8, 1)) },
          { title: intlFN("motor.posTable.loops"), width: 90, render: numberCell("loops") },
          { title: intlFN("motor.posTable.remaining"), width: 90, render: (_: unknown, l: Line) => <span className="pt-remaining">{l.remaining}</span> },
          { title: intlFN("motor.posTable.jumpMode"), width: 90, render: fieldSelect("jumpMode", numbered(4)) },
          { title: intlFN("motor.posTable.jumpCondition"), width: 90, render: fieldSelect("jumpCondition", numbered(16)) },
          { title: intlFN("motor.posTable.next"), width: 80, render: fieldSelect("next", numbered(32)) },
          {
            title: intlFN("motor.posTable.controlRegister"),
            width: 110,
            render: (_: unknown, l: Line) => <code className="pt-control">0x{l.control.toString(16).toUpperCase().padStart(8, "0")}</code>,
          },
          {
            title: "",
            width: 170,
            fixed: "right",
            render: (_: unknown, l: Line) => (
              <Space size={2}>
                <Button size="small" type="link" onClick={() => setCopied({ ...rows[l.i] })}>
                  {intlFN("motor.posTable.copy")}
                </Button>
                <Button size="small" type="link" disabled={!copied} onClick={() => copied && change(l.i, { ...copied, remaining: rows[l.i].remaining })}>
                  {intlFN("motor.posTable.paste")}
                </Button>
                <Button size="small" type="link" onClick={() => change(l.i, { ...emptyRow(), remaining: rows[l.i].remaining })}>
                  {intlFN("motor.posTable.clear")}
                </Button>
              </Space>
            ),
          },
        ]}
      />
    </div>
  );
}

export default PositionTable;
