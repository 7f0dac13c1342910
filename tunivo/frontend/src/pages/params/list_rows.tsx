// The full parameter list's rows of the current device, fetched once per
// device, DAT and appId: a DAT's rows stay as they are until the program
// loads it anew (a new appId). They and the list's code are fetched as soon
// as a device is there, so the list opens at once the first time too.
import { Button, Checkbox, Input, Select, Space } from "antd";
import { useEffect, useState } from "react";
import { useSelector } from "react-redux";
import { GetDatIXs } from "../../binding/app";
import { useMcApp } from "../../app/options";
import type { RootState } from "../../store";
import type { DatIX } from "./dat_ix";

export type RowsAnswer = { ok: true; rows: DatIX[] } | { ok: false; data: unknown };

let last: { key: string; answer: Promise<RowsAnswer>; rows?: DatIX[] } | null = null;

async function fetchRows(no: number): Promise<RowsAnswer> {
  const r = await GetDatIXs(no, [], true).catch((e: Error) => ({ ok: false, data: e.message }));
  if (!r || !r.ok || !Array.isArray(r.data)) return { ok: false, data: r?.data };
  return { ok: true, rows: (r.data as DatIX[]).slice().sort((a, b) => a.index - b.index) };
}

// The rows of the whole DAT, sorted by OD key; fresh asks the program again.
// A failure is not kept: the next opening asks again.
export function fullListRows(no: number, dat: string, appId: string, fresh = false): Promise<RowsAnswer> {
  const key = `${no}|${dat}|${appId}`;
  if (!fresh && last?.key === key) return last.answer;
  const answer = fetchRows(no);
  const mine: NonNullable<typeof last> = { key, answer };
  last = mine;
  void answer.then((a) => {
    if (last !== mine) return;
    if (a.ok) mine.rows = a.rows;
    else last = null;
  });
  return answer;
}

// The rows when they are already there, for drawing without waiting.
export function cachedListRows(no: number, dat: string, appId: string): DatIX[] | undefined {
  return last?.key === `${no}|${dat}|${appId}` ? last.rows : undefined;
}

const IDLE_MS = 300;

// The kinds of antd controls the list's bar and head draw (its menus draw
// their own styles only when opened). antd makes a kind's styles when the
// first of it is drawn and forgets them with the last; these, hidden and
// kept, spare the list's first opening that work.
function ListControls() {
  return (
    <div hidden aria-hidden="true">
      <Space wrap>
        <Input allowClear />
        <Select />
        <Button />
        <Checkbox />
      </Space>
    </div>
  );
}

// Draws the list's controls once the page has started, and fetches the
// first device's rows and the list's code once a device is there.
export function ParamListPrefetch() {
  const { appId } = useMcApp();
  const dtx = useSelector((s: RootState) => s.servCFG.dtxs[0]);
  const no = dtx?.no;
  const dat = dtx?.dat ? String(dtx.dat) : "";
  const [controls, setControls] = useState(false);
  useEffect(() => {
    const t = setTimeout(() => setControls(true), IDLE_MS);
    return () => clearTimeout(t);
  }, []);
  useEffect(() => {
    if (no === undefined || !dat) return;
    const t = setTimeout(() => {
      import("./dat_ixs").catch(() => undefined);
      void fullListRows(no, dat, appId);
    }, IDLE_MS);
    return () => clearTimeout(t);
  }, [no, dat, appId]);
  return controls ? <ListControls /> : null;
}
