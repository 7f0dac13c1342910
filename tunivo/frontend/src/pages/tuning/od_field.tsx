// A drive object of the tuning screens shown and written as a DAT row: in
// its display unit by the row's rules, written as the raw value.
import { Input, Space, Typography } from "antd";
import { useEffect, useMemo, useState } from "react";
import { GetDatIXs } from "../../binding/app";
import { useIVs } from "../../hooks/use_ivs";
import { notifyError, notifySuccess } from "../../services/notify";
import type { DatIX } from "../params/dat_ix";
import { refreshValues } from "../params/refresh";
import { shortReply } from "../params/reply_text";
import { storeEnv, rowShow, type RowEnv } from "../params/row_env";
import { convert, RuleCache } from "../params/units";
import { UnitLabel } from "../params/ix_cells";
import { write } from "./drive_ops";

export type Rows = Record<number, DatIX>;

// The DAT rows of the objects the current DAT has.
export function useRows(no: number, ods: readonly number[]): { rows: Rows; env: RowEnv } {
  const [rows, setRows] = useState<Rows>({});
  const sig = ods.join(",");
  useEffect(() => {
    let live = true;
    GetDatIXs(no, [...ods], true)
      .then((r: any) => {
        if (!live || !r?.ok || !Array.isArray(r.data)) return;
        const m: Rows = {};
        for (const ix of r.data as DatIX[]) m[ix.index] = ix;
        setRows(m);
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [no, sig]); // eslint-disable-line react-hooks/exhaustive-deps
  const env = useMemo(() => storeEnv(no, new RuleCache()), [no]);
  return { rows, env };
}

// A raw value in a unit of its row; null when it cannot be converted.
export function shownIn(ix: DatIX | undefined, env: RowEnv, raw: unknown, unit?: string): number | null {
  if (!ix || raw === undefined || raw === null) return null;
  const s = rowShow(ix, env, unit);
  const c = convert(raw, unit ?? s.unit, s.rule, "forward", env.ref);
  return c.ok && Number.isFinite(Number(c.v)) ? Number(c.v) : null;
}

// A value in a unit of its row as the raw value to write; null when it
// cannot be converted.
export function rawOf(ix: DatIX | undefined, env: RowEnv, v: number, unit?: string): number | null {
  if (!ix) return null;
  const s = rowShow(ix, env, unit);
  const c = convert(v, unit ?? s.unit, s.rule, "reverse", env.ref);
  if (!c.ok || !Number.isFinite(Number(c.v))) return null;
  return Math.round(Number(c.v));
}

export function OdField(p: {
  no: number;
  od: number;
  label: string;
  rows: Rows;
  env: RowEnv;
  unit?: string;
  testId?: string;
  disabled?: boolean;
  onFocus?: () => void;
  // A written value: the raw value to write instead (the distance field).
  rawFor?: (raw: number) => number;
  // A raw value to show instead of the object's own.
  showRaw?: number;
}) {
  const ix = p.rows[p.od];
  const iv = useIVs([p.no], [p.od])[String(p.od)];
  const show = ix ? rowShow(ix, p.env, p.unit) : null;
  const text = !show ? "" : p.showRaw !== undefined ? show.show(p.showRaw).text : iv?.ok ? show.show(iv.data).text : "";
  const [edit, setEdit] = useState<string | null>(null);
  if (!ix) return null;
  const commit = async () => {
    if (edit === null) return;
    const n = Number(edit);
    setEdit(null);
    if (edit.trim() === "" || !Number.isFinite(n)) return;
    const raw = rawOf(ix, p.env, n, p.unit);
    if (raw === null) return notifyError(shortReply("NG_FORMULA"));
    const r = await write(p.no, p.od, p.rawFor ? p.rawFor(raw) : raw);
    if (r.ok) notifySuccess();
    else notifyError(shortReply(r.data));
    await refreshValues(p.no, [p.od]);
  };
  return (
    <Space size={4} data-testid={p.testId ?? `field-${p.od.toString(16)}`}>
      <Typography.Text style={{ minWidth: 110, display: "inline-block" }}>{p.label}</Typography.Text>
      <Input
        size="small"
        style={{ width: 140 }}
        disabled={p.disabled}
        value={edit ?? text}
        onFocus={p.onFocus}
        onChange={(e) => setEdit(e.target.value)}
        onPressEnter={commit}
        onBlur={commit}
      />
      {show && <UnitLabel unit={show.unit} />}
    </Space>
  );
}
