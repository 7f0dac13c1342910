// Marking from a file: the file's objects that the drive's DAT has can be
// chosen and become the checked rows of the list.
import { Button, Descriptions, Modal, Table } from "antd";
import { useEffect, useState } from "react";
import { intlFN } from "../../app/lang";
import { odHex, type DatIX } from "./dat_ix";
import { chooseParamFile, driveIdentity } from "./file_ops";
import type { FileRow, ParamFile } from "./param_file";

export function MarkDialog(p: { no: number; known: Map<number, DatIX>; onMark(ods: number[]): void; onClose(): void }) {
  const [file, setFile] = useState<ParamFile | null>(null);
  const [chosen, setChosen] = useState<number[]>([]);
  useEffect(() => {
    chooseParamFile(intlFN("params.list.autoMark")).then((got) => (got ? setFile(got.file) : p.onClose()));
  }, []); // eslint-disable-line react-hooks/exhaustive-deps
  if (!file) return null;
  const id = driveIdentity(p.no);
  return (
    <Modal open width={800} title={intlFN("params.list.autoMark")} onCancel={p.onClose} footer={null} destroyOnHidden>
      <Descriptions size="small" column={2}>
        <Descriptions.Item label={intlFN("params.mark.driveModel")}>{id.model ?? "-"}</Descriptions.Item>
        <Descriptions.Item label={intlFN("params.mark.driveVersion")}>{id.version ?? "-"}</Descriptions.Item>
        <Descriptions.Item label={intlFN("params.mark.fileModel")}>{file.model || "-"}</Descriptions.Item>
        <Descriptions.Item label={intlFN("params.mark.fileVersion")}>{file.version || "-"}</Descriptions.Item>
      </Descriptions>
      <Table
        size="small"
        rowKey="index"
        pagination={false}
        scroll={{ y: 400 }}
        dataSource={file.data}
        rowSelection={{
          selectedRowKeys: chosen,
          onChange: (k) => setChosen(k.map(Number)),
          getCheckboxProps: (r: FileRow) => ({ disabled: !p.known.has(r.index) }),
        }}
        columns={[
          { title: intlFN("params.col.index"), render: (_: unknown, r: FileRow) => odHex(r.index) },
          { title: intlFN("params.mark.descFile"), dataIndex: "ix_name" },
          {
            title: intlFN("params.mark.descCurrent"),
            render: (_: unknown, r: FileRow) => p.known.get(r.index)?.ix_name ?? intlFN("reply.indexMissing"),
          },
        ]}
      />
      <Button
        type="primary"
        style={{ marginTop: 8 }}
        disabled={!chosen.length || p.known.size === 0}
        onClick={() => {
          p.onMark(chosen);
          p.onClose();
        }}
      >
        {intlFN("params.mark.mark")}
      </Button>
    </Modal>
  );
}
