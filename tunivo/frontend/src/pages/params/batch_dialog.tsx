// Writing the checked rows' presets in one go, in ascending OD key.
import { Button, Checkbox, Modal, Select, Space, Table } from "antd";
import { useMemo, useState } from "react";
import { intlFN } from "../../app/lang";
import { writeOrdered } from "../../services/drive";
import { identOf } from "../../services/ident";
import { notifyError, notifySuccess } from "../../services/notify";
import { getIV, lazyLoadIv } from "../../store";
import { odHex, type DatIX } from "./dat_ix";
import { presetDiffers } from "./edit";
import { effectText } from "./ix_cells";
import type { Presets } from "./presets";
import { shortReply } from "./reply_text";
import { rowShow, type RowEnv } from "./row_env";
import { refreshValues } from "./refresh";

export function BatchWriteDialog(p: { no: number; rows: DatIX[]; groupRows: DatIX[]; presets: Presets; env: RowEnv; onClose(): void }) {
  const [groupOnly, setGroupOnly] = useState(false);
  const [filter, setFilter] = useState<"" | "differs" | "readOnly" | "writable">("");
  const [chosen, setChosen] = useState<number[]>([]);
  const [busy, setBusy] = useState(false);
  const src = groupOnly ? p.groupRows : p.rows;
  const rows = useMemo(
    () =>
      src.filter((ix) => {
        if (filter === "differs") return presetDiffers(ix, p.presets[ix.index], getIV(identOf(p.no, ix.index))?.data);
        if (filter === "readOnly") return !ix.w;
        if (filter === "writable") return ix.w;
        return true;
      }),
    [src, filter, p.presets, p.no],
  );
  const choosable = (ix: DatIX) => ix.w && p.presets[ix.index] !== undefined;

  const send = async () => {
    setBusy(true);
    const values: Record<number, unknown> = {};
    for (const od of chosen) values[od] = p.presets[od];
    const out = await writeOrdered(p.no, values);
    let failed = 0;
    for (const { od, reply } of out) {
      if (!reply || !reply.ok) {
        failed++;
        notifyError(`${odHex(od)}: ${shortReply(reply?.data)}`);
      }
    }
    if (failed === 0) notifySuccess();
    await refreshValues(p.no, chosen);
    setBusy(false);
  };

  return (
    <Modal open width={900} title={intlFN("params.list.writePresets")} onCancel={p.onClose} footer={null} destroyOnHidden>
      <Space style={{ marginBottom: 8 }}>
        <Checkbox checked={groupOnly} onChange={(e) => setGroupOnly(e.target.checked)}>
          {intlFN("params.batch.currentGroupOnly")}
        </Checkbox>
        <Select
          style={{ width: 160 }}
          value={filter}
          onChange={setFilter}
          options={[
            { value: "", label: `${intlFN("params.col.preset")}: -` },
            { value: "differs", label: intlFN("params.filter.differs") },
            { value: "readOnly", label: intlFN("params.filter.readOnly") },
            { value: "writable", label: intlFN("params.filter.writable") },
          ]}
        />
        <span>
          {intlFN("params.batch.total")} {rows.length} · {intlFN("params.batch.selected")} {chosen.length}
        </span>
        <Button type="primary" disabled={!chosen.length} loading={busy} onClick={send} data-testid="batch-send">
          {intlFN("params.batch.write")}
        </Button>
      </Space>
      <Table
        size="small"
        rowKey="index"
        pagination={false}
        scroll={{ y: 400 }}
        dataSource={rows}
        rowSelection={{
          selectedRowKeys: chosen,
          onChange: (k) => setChosen(k.map(Number)),
          getCheckboxProps: (ix: DatIX) => ({ disabled: !choosable(ix) }),
        }}
        columns={[
          { title: intlFN("params.col.index"), render: (_: unknown, ix: DatIX) => odHex(ix.index) },
          { title: intlFN("params.col.desc"), dataIndex: "ix_name" },
          { title: intlFN("params.col.preset"), render: (_: unknown, ix: DatIX) => rowShow(ix, p.env).show(p.presets[ix.index]).text },
          {
            title: intlFN("params.col.current"),
            render: (_: unknown, ix: DatIX) => {
              const v = getIV(identOf(p.no, ix.index)) ?? (lazyLoadIv(p.no, ix.index), undefined);
              return v ? (v.ok ? rowShow(ix, p.env).show(v.data).text : shortReply(v.data)) : "";
            },
          },
          { title: intlFN("params.col.effect"), render: (_: unknown, ix: DatIX) => effectText(ix) },
        ]}
      />
    </Modal>
  );
}
