// Importing a parameter file: its rows against the drive's DAT, chosen rows
// made presets (and checked), written on request in ascending OD key, and
// everything stored to EEPROM with the restart question.
import { Button, Checkbox, Modal, Space, Table } from "antd";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { intlFN } from "../../app/lang";
import { emitFn } from "../../hooks/events";
import { eepromCheck, writeOrdered } from "../../services/drive";
import { identOf } from "../../services/ident";
import { notifyError, notifySuccess } from "../../services/notify";
import { getIV, models, store } from "../../store";
import { odHex, type DatIX } from "./dat_ix";
import { chooseParamFile, driveIdentity, fileMatchesDrive, storeToEeprom } from "./file_ops";
import { effectText, UnitLabel } from "./ix_cells";
import type { FileRow, ParamFile } from "./param_file";
import { setPresets, usePresets } from "./presets";
import { shortReply } from "./reply_text";
import { fixedEnv, rowShow, type RowEnv } from "./row_env";
import { refreshValues } from "./refresh";

export function confirmAsync(title: string, content: ReactNode, okText?: string, cancelText?: string): Promise<boolean> {
  return new Promise((resolve) =>
    Modal.confirm({ title, content, okText, cancelText, onOk: () => resolve(true), onCancel: () => resolve(false) }),
  );
}

export function ImportDialog(p: {
  no: number;
  known: Map<number, DatIX>;
  env: RowEnv;
  // A file the parameter-file editor hands over instead of asking for one.
  file?: ParamFile;
  onClose(): void;
}) {
  const [file, setFile] = useState<ParamFile | null>(null);
  const [chosen, setChosen] = useState<number[]>([]);
  const [mark, setMark] = useState(false);
  const [storing, setStoring] = useState(false);
  const closed = useRef(false);
  const presets = usePresets(p.no);

  useEffect(() => {
    closed.current = false;
    (async () => {
      const chosen = p.file ? { file: p.file, index: false } : await chooseParamFile(intlFN("params.import.title"));
      if (!chosen) return p.onClose();
      const got = chosen.file;
      if (!fileMatchesDrive(p.no, got)) {
        setFile(null);
        const go = await confirmAsync(
          intlFN("params.import.riskTitle"),
          <>
            <b>{intlFN("params.import.riskHead")}</b>
            <div>{intlFN(chosen.index ? "params.import.riskIndex" : "params.import.risk")}</div>
          </>,
        );
        if (!go) return p.onClose();
      }
      setFile(got);
    })();
    return () => {
      // Ends a store poll still running.
      closed.current = true;
    };
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  if (!file) return null;
  const fileEnv = fixedEnv(file.deeps ?? {});
  const fileIxs = new Map((file.ixs ?? []).map((ix) => [ix.index, ix]));
  const id = driveIdentity(p.no);

  const doImport = async () => {
    const values: Record<number, unknown> = {};
    for (const r of file.data) if (chosen.includes(r.index) && r.val !== undefined) values[r.index] = r.val;
    setPresets(p.no, values);
    if (mark) for (const od of Object.keys(values)) store.dispatch(models.datIXs.actions.setChecks({ no: p.no, key: od, value: true }));
    const go = await confirmAsync(intlFN("common.tip"), intlFN("params.import.writeAsk"), intlFN("params.import.ok"), intlFN("params.import.notNow"));
    if (!go) return;
    const out = await writeOrdered(p.no, values);
    const bad = out.filter((o) => !o.reply || !o.reply.ok);
    for (const o of bad) notifyError(`${odHex(o.od)}: ${shortReply(o.reply?.data)}`);
    if (!bad.length) notifySuccess();
    await refreshValues(p.no, Object.keys(values).map(Number));
  };

  const doStore = async () => {
    setStoring(true);
    try {
      const ok = await storeToEeprom(p.no, () => closed.current, () => eepromCheck(p.no));
      if (ok && !closed.current) {
        const restart = await confirmAsync(intlFN("common.tip"), intlFN("params.import.restartAsk"));
        if (restart) emitFn("restart");
      }
    } catch {
      // the EEPROM check told the user
    } finally {
      if (!closed.current) setStoring(false);
    }
  };

  const red = (a: string | undefined, b: string | undefined) => ({ color: a !== b ? "#cf1322" : undefined });
  return (
    <Modal open width={1000} title={intlFN("params.import.title")} onCancel={p.onClose} footer={null} destroyOnHidden>
      <Space style={{ marginBottom: 8 }} wrap>
        <span style={red(file.model, id.model)}>
          {intlFN("params.shared.driveModel")}: {file.model}
        </span>
        <span style={red(file.version, id.version)} data-testid="import-version">
          {file.version}
        </span>
        <Checkbox checked={mark} onChange={(e) => setMark(e.target.checked)}>
          {intlFN("params.import.markInList")}
        </Checkbox>
        <Button type="primary" disabled={!chosen.length} onClick={doImport} data-testid="import-go">
          {intlFN("params.import.import")}
        </Button>
        <Button loading={storing} onClick={doStore} data-testid="import-store">
          {intlFN("params.import.storeEeprom")}
        </Button>
      </Space>
      <Table
        size="small"
        rowKey="index"
        pagination={false}
        scroll={{ y: 420 }}
        dataSource={file.data}
        rowSelection={{
          selectedRowKeys: chosen,
          onChange: (k) => setChosen(k.map(Number)),
          getCheckboxProps: (r: FileRow) => ({ disabled: !p.known.has(r.index) || r.val === undefined }),
        }}
        columns={[
          { title: intlFN("params.col.index"), render: (_: unknown, r: FileRow) => odHex(r.index) },
          { title: intlFN("params.col.desc"), render: (_: unknown, r: FileRow) => (p.known.has(r.index) ? r.ix_name : intlFN("params.import.noObject")) },
          {
            title: intlFN("params.import.fileValue"),
            render: (_: unknown, r: FileRow) => {
              const ix = fileIxs.get(r.index) ?? p.known.get(r.index);
              return ix ? rowShow(ix, fileEnv).show(r.val).text : String(r.val ?? "");
            },
          },
          {
            title: intlFN("params.col.preset"),
            render: (_: unknown, r: FileRow) => {
              const ix = p.known.get(r.index);
              return ix ? rowShow(ix, p.env).show(presets[r.index]).text : "";
            },
          },
          {
            title: intlFN("params.col.current"),
            render: (_: unknown, r: FileRow) => {
              const ix = p.known.get(r.index);
              const v = getIV(identOf(p.no, r.index));
              if (!ix || !v) return "";
              return v.ok ? rowShow(ix, p.env).show(v.data).text : shortReply(v.data);
            },
          },
          {
            title: intlFN("params.col.unit"),
            render: (_: unknown, r: FileRow) => {
              const ix = p.known.get(r.index);
              return ix ? <UnitLabel unit={rowShow(ix, p.env).unit} /> : "";
            },
          },
          { title: intlFN("params.col.effect"), render: (_: unknown, r: FileRow) => (p.known.get(r.index) ? effectText(p.known.get(r.index)!) : "") },
        ]}
      />
    </Modal>
  );
}
