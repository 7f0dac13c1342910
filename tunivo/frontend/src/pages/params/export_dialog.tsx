// The last choice before an export: which of the offered rows go into the
// file. Rows of the list's current group are marked; the file's values are
// taken only once the choice is made.
import { Button, Checkbox, Modal, Space, Table } from "antd";
import { useMemo, useState } from "react";
import { intlFN } from "../../app/lang";
import { useBatchRead } from "../../hooks/request_keys";
import { notifyError, notifySuccess } from "../../services/notify";
import { odHex, type DatIX } from "./dat_ix";
import { exportFile, type ExportKind } from "./file_ops";
import type { Presets } from "./presets";
import { shortReply } from "./reply_text";
import { batchValues } from "./refresh";

export function ExportDialog(p: {
  no: number;
  dat: string;
  kind: ExportKind;
  rows: DatIX[];
  // The OD keys of the list's current group.
  inGroup: Set<number>;
  presets: Presets;
  onClose(): void;
}) {
  const [chosen, setChosen] = useState<number[]>(() => p.rows.map((r) => r.index));
  const [groupOnly, setGroupOnly] = useState(false);
  const [busy, setBusy] = useState(false);
  const batch = useBatchRead(true);
  const shown = useMemo(() => (groupOnly ? p.rows.filter((r) => p.inGroup.has(r.index)) : p.rows), [groupOnly, p.rows, p.inGroup]);

  const run = async () => {
    setBusy(true);
    try {
      const want = new Set(chosen);
      const src = p.rows.filter((r) => want.has(r.index));
      let values: Record<number, unknown> = {};
      if (p.kind === "preset") values = p.presets;
      if (p.kind === "current") {
        const m = await batch.pullODsVal([p.no], src.filter((r) => r.r).map((r) => r.index));
        values = batchValues(m);
      }
      const r = await exportFile(
        p.no,
        p.dat,
        src.map((ix) => ({ index: ix.index, ix_name: ix.ix_name, val: p.kind === "index" ? undefined : values[ix.index] })),
        p.kind,
      );
      if (r && r.ok) {
        notifySuccess();
        p.onClose();
      } else if (r && r.data) notifyError(shortReply(r.data));
    } finally {
      setBusy(false);
    }
  };

  const index = p.kind === "index";
  return (
    <Modal
      open
      width={800}
      title={intlFN(index ? "params.export.titleIndex" : "params.export.titleParams")}
      onCancel={p.onClose}
      footer={null}
      destroyOnHidden
    >
      <Space style={{ marginBottom: 8 }}>
        {p.inGroup.size > 0 && (
          <Checkbox checked={groupOnly} onChange={(e) => setGroupOnly(e.target.checked)}>
            {intlFN("params.batch.currentGroupOnly")}
          </Checkbox>
        )}
        <span>
          {intlFN("params.batch.total")} {shown.length} · {intlFN("params.batch.selected")} {chosen.length}
        </span>
        <Button type="primary" disabled={!chosen.length} loading={busy} onClick={run} data-testid="export-go">
          {intlFN("params.export.go")}
          {batch.loading && batch.progress.total ? ` ${batch.progress.done}/${batch.progress.total}` : ""}
        </Button>
      </Space>
      <Table
        size="small"
        rowKey="index"
        pagination={false}
        scroll={{ y: 400 }}
        dataSource={shown}
        rowClassName={(ix: DatIX) => (p.inGroup.has(ix.index) ? "export-in-group" : "")}
        onRow={(ix: DatIX) => ({ style: p.inGroup.has(ix.index) ? { background: "#e6f4ff" } : undefined })}
        rowSelection={{ selectedRowKeys: chosen, onChange: (k) => setChosen(k.map(Number)) }}
        columns={[
          { title: intlFN("params.col.index"), render: (_: unknown, ix: DatIX) => odHex(ix.index) },
          { title: intlFN("params.col.desc"), dataIndex: "ix_name" },
        ]}
      />
    </Modal>
  );
}
