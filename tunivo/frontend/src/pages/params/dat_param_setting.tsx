// The parameter-file editor: a file's rows shown and edited without a drive,
// saved back or under another name, imported into or compared with the
// current device.
import { Button, Descriptions, Input, Modal, Space, Table } from "antd";
import { useEffect, useState } from "react";
import { GetDatIXs, SaveFile, WriteFile } from "../../binding/app";
import { intlFN } from "../../app/lang";
import { notifyError, notifySuccess } from "../../services/notify";
import type { TabScreenProps } from "../tab_screen";
import { CompareDialog } from "./compare_dialog";
import { odHex, type DatIX } from "./dat_ix";
import { checkPreset } from "./edit";
import { chooseParamFile } from "./file_ops";
import { ImportDialog } from "./import_dialog";
import { effectText, UnitLabel } from "./ix_cells";
import { fileText, fileTime, PARAM_EXT, type FileRow, type ParamFile } from "./param_file";
import { usePresets } from "./presets";
import { shortReply } from "./reply_text";
import { fixedEnv, rowShow, storeEnv } from "./row_env";
import { useScreenProps } from "./screen_props";

const baseName = (path: string) => path.split(/[\\/]/).pop() ?? "";

export function DatParamSetting(props: Partial<TabScreenProps>) {
  const sp = useScreenProps(props, "open_param_file");
  const [file, setFile] = useState<ParamFile | null>(null);
  const [editing, setEditing] = useState<{ od: number; text: string } | null>(null);
  const [dialog, setDialog] = useState<"" | "import" | "compare">("");
  const [known, setKnown] = useState<Map<number, DatIX>>(new Map());
  const presets = usePresets(sp.no);

  const open = async () => {
    const got = await chooseParamFile(intlFN("params.file.choose"));
    if (got) setFile({ ...got.file, file_path: got.path, file_name: baseName(got.path) });
  };

  useEffect(() => {
    void open();
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    if (dialog === "" || known.size || !Number.isFinite(sp.no)) return;
    GetDatIXs(sp.no, [], false)
      .then((r) => r && r.ok && Array.isArray(r.data) && setKnown(new Map((r.data as DatIX[]).map((x) => [x.index, x]))))
      .catch(() => undefined);
  }, [dialog, known.size, sp.no]);

  if (!file) {
    return (
      <div style={{ padding: 16 }}>
        <Button onClick={open}>{intlFN("params.file.open")}</Button>
      </div>
    );
  }
  const env = fixedEnv(file.deeps ?? {});
  const ixs = new Map((file.ixs ?? []).map((x) => [x.index, x]));

  const commit = (r: FileRow, text: string) => {
    setEditing(null);
    const ix = ixs.get(r.index);
    if (!ix) return;
    const s = rowShow(ix, env);
    const res = checkPreset(text, { ix, unit: s.unit, rule: s.rule, mode: s.mode, entries: ix.ux?.data ?? [], ref: env.ref });
    if (!res.ok) return notifyError(res.msg);
    setFile({ ...file, data: file.data.map((x) => (x.index === r.index ? { ...x, val: res.value } : x)) });
  };

  const saveAs = async () => {
    const r = await SaveFile(
      { "": fileText({ ...file, update_time: fileTime(new Date()) }) },
      { Title: intlFN("params.file.saveAsTitle"), DefaultFilename: file.file_name ?? "", Filters: [{ DisplayName: intlFN("params.file.kind"), Pattern: `*.${PARAM_EXT}` }] },
    ).catch(() => null);
    if (r && r.ok) notifySuccess();
    else if (r && r.data) notifyError(shortReply(r.data));
  };

  const close = () => {
    Modal.confirm({
      title: intlFN("common.tip"),
      content: intlFN("params.file.closeAsk"),
      okText: intlFN("params.file.save"),
      cancelText: intlFN("params.file.dontSave"),
      onOk: async () => {
        const r = await WriteFile(file.file_path ?? "", fileText({ ...file, update_time: fileTime(new Date()) })).catch(() => null);
        if (!r || !r.ok) notifyError(shortReply(r?.data));
        setFile(null);
      },
      onCancel: () => setFile(null),
    });
  };

  const dash = (s: string | undefined) => (s ? s : "-");
  return (
    <div style={{ padding: 8 }} data-testid="param-file-editor">
      <Descriptions size="small" title={intlFN("params.file.info")} column={3}>
        <Descriptions.Item label={intlFN("params.shared.driveModel")}>{dash(file.model)}</Descriptions.Item>
        <Descriptions.Item label={intlFN("params.file.version")}>{dash(file.version)}</Descriptions.Item>
        <Descriptions.Item label={intlFN("params.file.dat")}>{dash(file.dat)}</Descriptions.Item>
        <Descriptions.Item label={intlFN("params.file.created")}>{dash(file.create_time)}</Descriptions.Item>
        <Descriptions.Item label={intlFN("params.file.updated")}>{dash(file.update_time)}</Descriptions.Item>
      </Descriptions>
      <Space style={{ margin: "8px 0" }}>
        <Button onClick={saveAs}>{intlFN("params.file.saveAs")}</Button>
        <Button disabled={!Number.isFinite(sp.no)} onClick={() => setDialog("import")}>
          {intlFN("params.import.title")}
        </Button>
        <Button disabled={!Number.isFinite(sp.no)} onClick={() => setDialog("compare")}>
          {intlFN("params.compare.title")}
        </Button>
        <Button onClick={close}>{intlFN("params.file.close")}</Button>
      </Space>
      <Table
        size="small"
        rowKey="index"
        pagination={false}
        scroll={{ y: "calc(100vh - 260px)" }}
        virtual
        dataSource={file.data}
        columns={[
          { title: intlFN("params.file.index"), width: 90, render: (_: unknown, r: FileRow) => odHex(r.index) },
          { title: intlFN("params.col.desc"), render: (_: unknown, r: FileRow) => ixs.get(r.index)?.ix_name ?? r.ix_name },
          {
            title: intlFN("params.file.value"),
            width: 160,
            render: (_: unknown, r: FileRow) => {
              const ix = ixs.get(r.index);
              const shown = ix ? rowShow(ix, env).show(r.val).text : String(r.val ?? "");
              if (editing?.od === r.index)
                return (
                  <Input
                    size="small"
                    autoFocus
                    value={editing.text}
                    onChange={(e) => setEditing({ od: r.index, text: e.target.value })}
                    onPressEnter={() => commit(r, editing.text)}
                    onBlur={() => commit(r, editing.text)}
                  />
                );
              return (
                <span style={{ cursor: "text", display: "inline-block", minWidth: 60 }} onClick={() => setEditing({ od: r.index, text: shown })}>
                  {shown}
                </span>
              );
            },
          },
          { title: intlFN("params.col.max"), width: 90, render: (_: unknown, r: FileRow) => (ixs.get(r.index) ? rowShow(ixs.get(r.index)!, env).max ?? "" : "") },
          { title: intlFN("params.col.min"), width: 90, render: (_: unknown, r: FileRow) => (ixs.get(r.index) ? rowShow(ixs.get(r.index)!, env).min ?? "" : "") },
          { title: intlFN("params.col.unit"), width: 90, render: (_: unknown, r: FileRow) => (ixs.get(r.index) ? <UnitLabel unit={rowShow(ixs.get(r.index)!, env).unit} /> : "") },
          { title: intlFN("params.col.effect"), width: 110, render: (_: unknown, r: FileRow) => (ixs.get(r.index) ? effectText(ixs.get(r.index)!) : "") },
        ]}
      />
      {dialog === "import" && <ImportDialog no={sp.no} known={known} env={storeEnv(sp.no, null)} file={file} onClose={() => setDialog("")} />}
      {dialog === "compare" && (
        <CompareDialog no={sp.no} sn={sp.sn} known={known} presets={presets} env={storeEnv(sp.no, null)} file={file} onClose={() => setDialog("")} />
      )}
    </div>
  );
}

export default DatParamSetting;
