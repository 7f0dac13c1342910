// The input fields the configuration screens share: a DAT row's value in its
// unit, typed in, checked against the row's rules and written.
import { Input } from "antd";
import { useEffect, useState, type ReactElement } from "react";
import { GetDatIXs, WriteODVal } from "../../binding/app";
import type { ACK } from "../../binding/types";
import { intlFN } from "../../app/lang";
import { useWatch } from "../../hooks/use_watch";
import type { IvMap } from "../../hooks/use_ivs";
import { identOf } from "../../services/ident";
import { messageText, replyMessage } from "../../services/reply";
import { notifyError, notifySuccess } from "../../services/notify";
import { getIV, ivStore } from "../../store";
import { odHex, type DatIX } from "../params/dat_ix";
import { checkPreset } from "../params/edit";
import { shortReply } from "../params/reply_text";
import { rowShow, storeEnv } from "../params/row_env";
import { entriesOf, radioOptions, widgetText } from "../params/widgets";

// The rows of the given keys (with the rows they depend on), fetched once.
export function useDatRows(no: number, ods: readonly number[]): Map<number, DatIX> {
  const [rows, setRows] = useState<Map<number, DatIX>>(new Map());
  const sig = `${no}|${ods.join(",")}`;
  useEffect(() => {
    if (!Number.isFinite(no) || ods.length === 0) return;
    let live = true;
    GetDatIXs(no, [...ods], true)
      .then((r) => {
        if (live && r && r.ok && Array.isArray(r.data)) setRows(new Map((r.data as DatIX[]).map((x) => [x.index, x])));
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [sig]); // eslint-disable-line react-hooks/exhaustive-deps
  return rows;
}

export const failText = (r: ACK | null | undefined): string => {
  const t = messageText(replyMessage(r?.data));
  return t === "" ? intlFN("common.fetchFailed") : t;
};

// Writes one value, shows the reply, and keeps the value store in step.
export async function writeValue(no: number, od: number, value: unknown, quiet = false): Promise<boolean> {
  const r = await WriteODVal(no, od, value).catch((e: Error) => ({ ok: false, data: e.message }) as ACK);
  if (!r || !r.ok) {
    notifyError(failText(r));
    return false;
  }
  ivStore.apply([{ ident: identOf(no, od), ack: { ok: true, data: value } }]);
  if (!quiet) notifySuccess();
  return true;
}

// The value of a field as the row shows it: converted, or its widget's text.
export function shownValue(no: number, ix: DatIX, iv: { ok: boolean; data: unknown } | undefined): string {
  if (!iv) return "";
  if (!iv.ok) return shortReply(iv.data);
  const env = storeEnv(no, null);
  const s = rowShow(ix, env);
  if (ix.ux) {
    const w = widgetText(ix.ux, entriesOf(ix.ux, (od) => getIV(identOf(no, od))), iv.data, s.mode);
    if (w) return w;
  }
  return s.show(iv.data).text;
}

// The typed text as the value to write, or the reason it is refused
// ("必填项" when empty).
export function typedValue(no: number, ix: DatIX, text: string): { ok: true; value: number | string } | { ok: false; msg: string } {
  if (text.trim() === "") return { ok: false, msg: intlFN("motor.field.required") };
  const env = storeEnv(no, null);
  const s = rowShow(ix, env);
  const r = checkPreset(text, { ix, unit: s.unit, rule: s.rule, mode: s.mode, entries: ix.ux?.data ?? [], ref: env.ref });
  if (!r.ok) return r;
  return r.value === undefined ? { ok: false, msg: intlFN("motor.field.required") } : { ok: true, value: r.value };
}

export function DatField(p: { no: number; ix: DatIX; iv: IvMap[string]; label?: string; onWritten?(v: unknown): void }): ReactElement {
  const { no, ix } = p;
  const [text, setText] = useState<string | null>(null);
  const [error, setError] = useState("");
  const shown = shownValue(no, ix, p.iv);
  const unit = rowShow(ix, storeEnv(no, null)).unit;
  const commit = async () => {
    if (text === null) return;
    const v = typedValue(no, ix, text);
    if (!v.ok) return setError(v.msg);
    setError("");
    if (await writeValue(no, ix.index, v.value)) {
      setText(null);
      p.onWritten?.(v.value);
    }
  };
  const radio = ix.ux?.type === "radio" && ix.w;
  return (
    <div className="motor-field" data-od={odHex(ix.index)} style={{ display: "grid", gridTemplateColumns: "220px 200px 80px", gap: 8, alignItems: "center", marginBottom: 6 }}>
      <span title={ix.description || undefined}>{p.label ?? ix.ix_name}</span>
      {radio ? (
        <select
          className="field-select"
          value={p.iv?.ok ? String(p.iv.data) : ""}
          onChange={(e) => void writeValue(no, ix.index, Number(e.target.value)).then((ok) => ok && p.onWritten?.(Number(e.target.value)))}
        >
          <option value="" disabled />
          {radioOptions(entriesOf(ix.ux, (od) => getIV(identOf(no, od))), "write", rowShow(ix, storeEnv(no, null)).mode).map((o) => (
            <option key={o.value} value={o.value}>
              {o.label}
            </option>
          ))}
        </select>
      ) : ix.w ? (
        <Input
          size="small"
          className="field-input"
          status={error ? "error" : undefined}
          value={text ?? shown}
          onFocus={() => setText(p.iv?.ok ? rowShow(ix, storeEnv(no, null)).show(p.iv.data).text : "")}
          onChange={(e) => setText(e.target.value)}
          onPressEnter={() => void commit()}
          onBlur={() => {
            setText(null);
            setError("");
          }}
        />
      ) : (
        <span className="field-value">{shown}</span>
      )}
      <span style={{ color: "#999" }}>{unit && unit !== "RAW" ? unit : ""}</span>
      {error && (
        <span className="field-error" style={{ gridColumn: "2 / 4", color: "#cf1322", whiteSpace: "pre-line" }}>
          {error}
        </span>
      )}
    </div>
  );
}

// The fields of a list of keys, watched while shown.
export function FieldList(p: { no: number; ods: readonly number[]; watchKey: string; labels?: Record<number, string> }): ReactElement {
  const rows = useDatRows(p.no, p.ods);
  const ivs = useWatch(`dat_input_${p.watchKey}`, Number.isFinite(p.no) ? [p.no] : [], [...p.ods]);
  return (
    <div>
      {p.ods.map((od) => {
        const ix = rows.get(od);
        return ix ? <DatField key={od} no={p.no} ix={ix} iv={ivs[String(od)]} label={p.labels?.[od]} /> : null;
      })}
    </div>
  );
}
