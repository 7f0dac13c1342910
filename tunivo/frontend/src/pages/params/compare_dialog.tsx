// Comparing the drive (current values or presets) with a parameter file.
import { Button, Modal, Radio, Space, Table } from "antd";
import { useState } from "react";
import { intlFN } from "../../app/lang";
import { useBatchRead } from "../../hooks/request_keys";
import { writeOrdered } from "../../services/drive";
import { notifyError, notifySuccess } from "../../services/notify";
import { odHex, isIntegerType, type DatIX } from "./dat_ix";
import { chooseParamFile, driveIdentity } from "./file_ops";
import { UnitLabel } from "./ix_cells";
import { sameValue, type ParamFile } from "./param_file";
import type { Presets } from "./presets";
import { shortReply } from "./reply_text";
import { batchValues } from "./refresh";
import { rowShow, type RowEnv } from "./row_env";

interface Row {
  index: number;
  ix: DatIX;
  a: unknown;
  b: unknown;
  same: boolean;
}

export function CompareDialog(p: {
  no: number;
  sn: string;
  known: Map<number, DatIX>;
  presets: Presets;
  env: RowEnv;
  file?: ParamFile;
  onClose(): void;
}) {
  const [source, setSource] = useState<"current" | "preset">("current");
  const [rows, setRows] = useState<Row[] | null>(null);
  const [filter, setFilter] = useState<"all" | "same" | "diff">("all");
  const [chosen, setChosen] = useState<number[]>([]);
  const batch = useBatchRead(true);

  const run = async () => {
    const f = p.file ?? (await chooseParamFile(intlFN("params.compare.title")))?.file;
    if (!f) return;
    if (f.version !== driveIdentity(p.no).version) {
      notifyError(intlFN("params.compare.mismatch"));
      setRows([]);
      return;
    }
    const inDat = f.data.filter((r) => p.known.has(r.index));
    let values: Record<number, unknown> = p.presets;
    if (source === "current") {
      const m = await batch.pullODsVal([p.no], inDat.map((r) => r.index));
      values = batchValues(m);
    }
    setRows(
      inDat.map((r) => {
        const ix = p.known.get(r.index)!;
        const a = values[r.index];
        return { index: r.index, ix, a, b: r.val, same: sameValue(a, r.val, isIntegerType(ix.data_type)) };
      }),
    );
  };

  const apply = async () => {
    const values: Record<number, unknown> = {};
    for (const od of chosen) if (p.presets[od] !== undefined) values[od] = p.presets[od];
    const out = await writeOrdered(p.no, values);
    const bad = out.filter((o) => !o.reply || !o.reply.ok);
    for (const o of bad) notifyError(`${odHex(o.od)}: ${shortReply(o.reply?.data)}`);
    if (!bad.length) notifySuccess();
  };

  const shown = (rows ?? []).filter((r) => filter === "all" || (filter === "same") === r.same);
  return (
    <Modal open width={900} title={intlFN("params.compare.title")} onCancel={p.onClose} footer={null} destroyOnHidden>
      <Space style={{ marginBottom: 8 }} wrap>
        <span>
          【{p.no}】{p.sn}
        </span>
        <Radio.Group value={source} onChange={(e) => setSource(e.target.value)}>
          <Radio value="current">{intlFN("params.col.current")}</Radio>
          <Radio value="preset">{intlFN("params.col.preset")}</Radio>
        </Radio.Group>
        <Button type="primary" onClick={run} loading={batch.loading} disabled={p.known.size === 0} data-testid="compare-run">
          {intlFN("params.compare.title")}
        </Button>
      </Space>
      {rows && (
        <>
          <Space style={{ marginBottom: 8 }}>
            <b>{intlFN("params.compare.result")}</b>
            <Radio.Group value={filter} onChange={(e) => setFilter(e.target.value)}>
              <Radio value="all">{intlFN("params.compare.showAll")}</Radio>
              <Radio value="same">{intlFN("params.compare.showSame")}</Radio>
              <Radio value="diff">{intlFN("params.compare.showDiff")}</Radio>
            </Radio.Group>
            {source === "preset" && (
              <Button disabled={!chosen.length} onClick={apply}>
                {intlFN("params.compare.apply")}
              </Button>
            )}
          </Space>
          <Table
            size="small"
            rowKey="index"
            pagination={false}
            scroll={{ y: 400 }}
            dataSource={shown}
            rowClassName={(r: Row) => (r.same ? "" : "compare-diff")}
            onRow={(r: Row) => ({ style: r.same ? undefined : { background: "#fff1f0" } })}
            rowSelection={source === "preset" ? { selectedRowKeys: chosen, onChange: (k) => setChosen(k.map(Number)) } : undefined}
            columns={[
              { title: intlFN("params.col.index"), render: (_: unknown, r: Row) => odHex(r.index) },
              { title: intlFN("params.col.desc"), render: (_: unknown, r: Row) => r.ix.ix_name },
              { title: `【${p.no}】`, render: (_: unknown, r: Row) => rowShow(r.ix, p.env).show(r.a).text },
              { title: intlFN("params.import.fileValue"), render: (_: unknown, r: Row) => rowShow(r.ix, p.env).show(r.b).text },
              { title: intlFN("params.col.unit"), render: (_: unknown, r: Row) => <UnitLabel unit={rowShow(r.ix, p.env).unit} /> },
            ]}
          />
        </>
      )}
    </Modal>
  );
}
