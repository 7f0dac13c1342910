// The parameter list of a drive: every row of its DAT (or of one group),
// reading only the rows on screen and watching the live ones among them.
import { Button, Checkbox, Dropdown, Input, Modal, Popover, Select, Space } from "antd";
import { memo, useCallback, useContext, useEffect, useMemo, useState, type CSSProperties, type MouseEvent as ReactMouseEvent, type ReactNode } from "react";
import { useDispatch, useSelector } from "react-redux";
import { GetDatCFG, GetDatIXs, GetGrpCfg, GetGrpIXs, JoinGrpIXs, LeaveGrpIxs, WriteODVal } from "../../binding/app";
import type { GrpCfgItem } from "../../binding/types";
import { useGrpEvent } from "../../hooks/events";
import { intlFN } from "../../app/lang";
import { useMcApp } from "../../app/options";
import { useBatchRead } from "../../hooks/request_keys";
import { useIVs } from "../../hooks/use_ivs";
import { startWatch } from "../../hooks/use_watch";
import { TabKeyContext, useTabState } from "../../hooks/use_tab_state";
import { getTabState, setTabState } from "../../store/tab_state";
import { saveMcCtl, saveMcParams } from "../../services/drive";
import { identOf } from "../../services/ident";
import { notifyError, notifySuccess } from "../../services/notify";
import { getIV, models, store, type RootState } from "../../store";
import type { IvReply } from "../../store/iv_store";
import type { TabScreenProps } from "../tab_screen";
import { BatchWriteDialog } from "./batch_dialog";
import { CompareDialog } from "./compare_dialog";
import { odHex, risKeys, type DatIX } from "./dat_ix";
import { checkPreset, presetDiffers } from "./edit";
import type { ExportKind } from "./file_ops";
import { ExportDialog } from "./export_dialog";
import { columnsOf, DEFAULT_WIDTHS, gridTemplate, MIN_WIDTH, panelSegments, sortByPanel, type ColKey, type Panel } from "./columns";
import { ImportDialog } from "./import_dialog";
import { MarkDialog } from "./mark_dialog";
import { effectText, UnitLabel } from "./ix_cells";
import { isRawUnit } from "./units";
import { setPresets, usePresets, type Presets } from "./presets";
import { shortReply } from "./reply_text";
import { rowShow, storeEnv, type RowEnv } from "./row_env";
import { queryParam, useScreenProps } from "./screen_props";
import { applyBatch, refreshValues } from "./refresh";
import { RuleCache } from "./units";
import { VirtualRows } from "./virtual_rows";
import { cachedListRows, fullListRows, type RowsAnswer } from "./list_rows";
import { BitsEditor, SelectsEditor } from "./widget_editor";
import { entriesOf, radioOptions, widgetText } from "./widgets";
import { formatValue } from "./display";
import { joinWatch, selectForMenu, selectRows } from "./selection";

export const ROW_HEIGHT = 34;
export const WATCH_KEY = "dat_ixs";
export const WATCH_ROUND = 30;
const SEARCH_MS = 300;

type PresetFilter = "" | "differs" | "readOnly" | "writable";
type CurrentFilter = "" | "readOk" | "readFailed";

export function loadErrorText(data: unknown, dat: string): string {
  const t = String(data ?? "");
  return t.includes("open asser") ? `${intlFN("params.load.datMissing")}:${dat}` : `${intlFN("params.load.datFailed")}:${t}`;
}

export function matchesKeyword(ix: Pick<DatIX, "index" | "ix_name">, kw: string): boolean {
  if (!kw) return true;
  const k = kw.toUpperCase();
  return odHex(ix.index).includes(k) || String(ix.ix_name ?? "").toUpperCase().includes(k);
}


interface RowProps {
  ix: DatIX;
  no: number;
  iv: IvReply | undefined;
  preset: unknown;
  checked: boolean;
  unit?: string;
  mode?: string;
  modbus: boolean;
  panel: string | undefined;
  env: RowEnv;
  editing: string | null;
  selected: boolean;
  deps: string;
  stamp: number;
  onSelect(od: number, e: { ctrlKey: boolean; metaKey: boolean; shiftKey: boolean }): void;
  onMenu(od: number): void;
  onEdit(od: number, text: string | null): void;
  onCommit(ix: DatIX, text: string, write: boolean, unit: string, mode: string): void;
  onCheck(od: number, on: boolean): void;
  onUnit(od: number, u: string): void;
  onMode(od: number, m: string): void;
}

const IxRow = memo(function IxRow(p: RowProps) {
  const { ix } = p;
  const s = rowShow(ix, p.env, p.unit, p.mode);
  const cur = p.iv ? (p.iv.ok ? s.show(p.iv.data) : { text: shortReply(p.iv.data), err: "read" }) : { text: "" };
  const pre = p.preset === undefined ? null : s.show(p.preset);
  const differs = p.iv?.ok && presetDiffers(ix, p.preset, p.iv.data);
  const wtext = ix.ux && p.iv?.ok ? widgetText(ix.ux, entriesOf(ix.ux, (od) => getIV(identOf(p.no, od))), p.iv.data, s.mode) : "";
  const writable = ix.w;
  const modes = ix.raw_type ?? [];
  return (
    <div
      data-od={odHex(ix.index)}
      className={p.selected ? "ix-row ix-selected" : "ix-row"}
      onClick={(e) => {
        if ((e.target as HTMLElement).closest("input,button,a,.ant-select,.ant-checkbox,.ix-preset")) return;
        p.onSelect(ix.index, e);
      }}
      onContextMenu={() => p.onMenu(ix.index)}
      style={{
        display: "grid",
        gridTemplateColumns: "var(--ix-grid)",
        alignItems: "center",
        height: "100%",
        borderBottom: "1px solid #eee",
        background: p.selected ? "#e6f4ff" : differs ? "#fff7e6" : undefined,
        fontSize: 13,
      }}
    >
      <input type="checkbox" checked={p.checked} onChange={(e) => p.onCheck(ix.index, e.target.checked)} />
      <span>{odHex(ix.index)}</span>
      {p.modbus && <span>{ix.modbus_addr}</span>}
      {p.panel !== undefined && <span>{p.panel}</span>}
      {/* A DAT text is plain text; the browser's own tooltip keeps its line breaks. */}
      <span title={ix.description || undefined} style={{ overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>
        {ix.ix_name}
      </span>
      <span className="ix-preset">
        {p.editing !== null && ix.ux?.type === "radio" ? (
          <select
            autoFocus
            className="ix-radio"
            value=""
            onChange={(e) => p.onCommit(ix, formatValue(Number(e.target.value), s.mode, ix.data_type), true, s.unit, s.mode)}
            onBlur={() => p.onEdit(ix.index, null)}
          >
            <option value="" disabled />
            {radioOptions(entriesOf(ix.ux, (od) => getIV(identOf(p.no, od))), "write", s.mode).map((o) => (
              <option key={o.value} value={o.value}>
                {o.label}
              </option>
            ))}
          </select>
        ) : p.editing !== null && (ix.ux?.type === "selects" || ix.ux?.type === "bits") ? (
          <Popover
            open
            placement="bottomLeft"
            content={(() => {
              const Editor = ix.ux.type === "selects" ? SelectsEditor : BitsEditor;
              // The widget's value is raw: it is confirmed in no unit.
              const done = (v: number | null) => (v === null ? p.onEdit(ix.index, null) : p.onCommit(ix, String(v), true, "RAW", "DEC"));
              const start = Number(p.preset ?? (p.iv?.ok ? p.iv.data : 0));
              return <Editor entries={entriesOf(ix.ux, (od) => getIV(identOf(p.no, od)))} value={start} onDone={done} />;
            })()}
          >
            <span style={{ display: "inline-block", minWidth: 60, minHeight: 20 }}>{pre ? pre.text : ""}</span>
          </Popover>
        ) : p.editing !== null ? (
          <Input
            size="small"
            autoFocus
            value={p.editing}
            onChange={(e) => p.onEdit(ix.index, e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" || e.code === "NumpadEnter") p.onCommit(ix, p.editing ?? "", true, s.unit, s.mode);
              if (e.key === "Escape") p.onEdit(ix.index, null);
            }}
            onBlur={() => p.onCommit(ix, p.editing ?? "", false, s.unit, s.mode)}
          />
        ) : writable || pre ? (
          <span
            style={{ cursor: "text", display: "inline-block", minWidth: 60, minHeight: 20 }}
            onClick={() => p.onEdit(ix.index, pre ? pre.text : "")}
          >
            {pre ? pre.text : ""}
          </span>
        ) : (
          <span style={{ color: "#999" }}>{intlFN("params.value.previewOnly")}</span>
        )}
        {differs && writable && (
          <Button size="small" type="link" className="ix-send" onClick={() => p.onCommit(ix, pre?.text ?? "", true, s.unit, s.mode)}>
            ↑
          </Button>
        )}
      </span>
      <span
        className="ix-current"
        title={wtext || undefined}
        style={{ color: cur.err ? "#cf1322" : undefined, whiteSpace: "nowrap", overflow: "hidden" }}
      >
        {cur.text}
        {wtext && <span style={{ color: "#888", marginLeft: 6 }}>{wtext}</span>}
        {p.iv?.ok && ix.w && (ix.ux?.type === "seg5" || ix.ux?.type === "bit" || ix.ux?.type === "bits") && (
          <a style={{ marginLeft: 6 }} className="ix-copy" onClick={() => setPresets(p.no, { [ix.index]: p.iv!.data })}>
            ⧉
          </a>
        )}
        {modes.length > 1 && (
          <a style={{ marginLeft: 6, fontSize: 11 }} onClick={() => p.onMode(ix.index, modes[(modes.indexOf(s.mode) + 1) % modes.length])}>
            {s.mode}
          </a>
        )}
      </span>
      <span>{s.max ?? ""}</span>
      <span>{s.min ?? ""}</span>
      <span>
        {s.units.length > 1 ? (
          <select className="ix-unit" value={s.unit} onChange={(e) => p.onUnit(ix.index, e.target.value)} style={{ width: "100%" }}>
            {s.units.map((u) => (
              <option key={u} value={u}>
                {isRawUnit(u) ? intlFN("params.unit.internal") : u}
              </option>
            ))}
          </select>
        ) : (
          <UnitLabel unit={s.unit} />
        )}
      </span>
      <span>{effectText(ix)}</span>
    </div>
  );
});

// A row while the list is flung: its key and name only, drawn whole once
// the list stops.
const LightRow = memo(function LightRow(p: { ix: DatIX; modbus: boolean; panel: string | undefined }) {
  return (
    <div
      data-od={odHex(p.ix.index)}
      className="ix-row ix-light"
      style={{ display: "grid", gridTemplateColumns: "var(--ix-grid)", alignItems: "center", height: "100%", borderBottom: "1px solid #eee", fontSize: 13 }}
    >
      <span />
      <span>{odHex(p.ix.index)}</span>
      {p.modbus && <span>{p.ix.modbus_addr}</span>}
      {p.panel !== undefined && <span>{p.panel}</span>}
      <span style={{ overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{p.ix.ix_name}</span>
    </div>
  );
});

// What a row's conversion read from the value store, so a memoised row is
// drawn again when one of them changes.
function depSig(no: number, ix: DatIX): string {
  let sig = "";
  for (const d of risKeys(ix)) {
    const v = getIV(identOf(no, d));
    sig += v ? `${v.ok ? 1 : 0}:${String(v.data)};` : "-;";
  }
  return sig;
}

// A column title whose right edge drags the column's width.
function ColumnHead(p: { col: ColKey; width: number; onWidth(w: number): void; children: ReactNode }) {
  const drag = (e: ReactMouseEvent) => {
    e.preventDefault();
    const x0 = e.clientX;
    const w0 = (e.currentTarget.parentElement as HTMLElement).getBoundingClientRect().width;
    const move = (m: MouseEvent) => p.onWidth(Math.max(MIN_WIDTH, Math.round(w0 + m.clientX - x0)));
    const up = () => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
  };
  return (
    <span data-col={p.col} style={{ position: "relative", overflow: "hidden", whiteSpace: "nowrap", paddingRight: 6 }}>
      {p.children}
      <span className="ix-col-resize" onMouseDown={drag} style={{ position: "absolute", right: 0, top: 0, bottom: 0, width: 8, cursor: "col-resize" }} />
    </span>
  );
}

export function DatIXs(props: Partial<TabScreenProps> & { grpKey?: string }) {
  const sp = useScreenProps(props, "ix_all");
  const { no, dat } = sp;
  const grpKey = props.grpKey ?? queryParam("grp") ?? "";
  const dispatch = useDispatch();
  const { appId } = useMcApp();
  const view = useSelector((s: RootState) => s.datIXs[no]);
  const presets = usePresets(no);
  const [rows, setRows] = useState<DatIX[] | null>(() => (grpKey === "" ? (cachedListRows(no, dat, appId) ?? null) : null));
  const [loadErr, setLoadErr] = useState("");
  const [keyword, setKeyword] = useState("");
  const [typed, setTyped] = useState("");
  const [presetFilter, setPresetFilter] = useState<PresetFilter>("");
  const [currentFilter, setCurrentFilter] = useState<CurrentFilter>("");
  const [onlyChecked, setOnlyChecked] = useState(false);
  const [editing, setEditing] = useState<Record<number, string>>({});
  const [visible, setVisible] = useState<number[]>([]);
  const [shown, setShown] = useState(true);
  // The first visible row, kept for the tab without drawing the list again.
  const tabKey = useContext(TabKeyContext);
  const scrollKey = `ixs:${grpKey}:scroll`;
  const [scrollIndex] = useState(() => getTabState<number>(tabKey, scrollKey).value ?? 0);
  const [saveKind, setSaveKind] = useTabState<"ctl" | "props">(`ixs:${grpKey}:save`, "ctl");
  const [dialog, setDialog] = useState<"" | "batch" | "import" | "compare" | "mark">("");
  const [exporting, setExporting] = useState<{ kind: ExportKind; rows: DatIX[]; inGroup: Set<number> } | null>(null);
  const [stamp, setStamp] = useState(0);
  const [selected, setSelected] = useState<number[]>([]);
  const [userGroups, setUserGroups] = useState<GrpCfgItem[]>([]);
  const loadGroups = useCallback(() => {
    GetGrpCfg(dat)
      .then((r) => r && r.ok && Array.isArray(r.data) && setUserGroups(r.data.filter((g) => g.key !== "defaultGrp" && !g.read_only)))
      .catch(() => undefined);
  }, [dat]);
  useEffect(loadGroups, [loadGroups]);
  useGrpEvent(loadGroups);
  const [reload, setReload] = useState(0);
  const rules = useMemo(() => new RuleCache(), [no, dat, appId]); // eslint-disable-line react-hooks/exhaustive-deps
  const batch = useBatchRead(true);

  useEffect(() => {
    const t = setTimeout(() => setKeyword(typed.trim()), SEARCH_MS);
    return () => clearTimeout(t);
  }, [typed]);

  // Rows of the list: the group's, or all.
  useEffect(() => {
    let gone = false;
    const cached = grpKey === "" && reload === 0 ? cachedListRows(no, dat, appId) : undefined;
    setLoadErr("");
    if (cached) {
      setRows(cached);
      return;
    }
    setRows(null);
    (async () => {
      let answer: RowsAnswer;
      if (grpKey === "") answer = await fullListRows(no, dat, appId, reload > 0);
      else {
        const keys = await GetGrpIXs(no, grpKey).catch(() => []);
        const r = await GetDatIXs(no, Array.isArray(keys) ? keys : [], true).catch((e: Error) => ({ ok: false, data: e.message }));
        answer =
          r && r.ok && Array.isArray(r.data)
            ? { ok: true, rows: (r.data as DatIX[]).slice().sort((a, b) => a.index - b.index) }
            : { ok: false, data: r?.data };
      }
      if (gone) return;
      if (!answer.ok) {
        const t = loadErrorText(answer.data, dat);
        setLoadErr(t);
        setRows([]);
        notifyError(t);
        return;
      }
      setRows(answer.rows);
    })();
    return () => {
      gone = true;
    };
  }, [no, dat, grpKey, appId, reload]);

  // A panel group shows each row's display code and keeps the panel's order.
  const [panels, setPanels] = useState<Panel[]>([]);
  useEffect(() => {
    if (!grpKey) return;
    let gone = false;
    GetDatCFG(no, "Panel_Group")
      .then((r) => !gone && r && r.ok && Array.isArray(r.data) && setPanels(r.data as Panel[]))
      .catch(() => undefined);
    return () => {
      gone = true;
    };
  }, [no, dat, grpKey]);
  const seg = useMemo(() => panelSegments(panels, grpKey), [panels, grpKey]);
  const ordered = useMemo(() => (rows && seg ? sortByPanel(rows, seg) : (rows ?? [])), [rows, seg]);

  const byOd = useMemo(() => new Map((rows ?? []).map((r) => [r.index, r])), [rows]);
  // Every row of the device's DAT, for the dialogs that tell which objects
  // the drive has: the full list's own rows (fetched ahead and kept per
  // device, DAT and appId), so a dialog has them at once and no dialog
  // fetches the whole DAT again. A failed fetch is asked again by the next dialog.
  const rowsKey = `${no}|${dat}|${appId}`;
  const [fetched, setFetched] = useState<{ key: string; rows: DatIX[] } | null>(null);
  const allRows =
    grpKey === "" && rows !== null && !loadErr ? rows : fetched?.key === rowsKey ? fetched.rows : cachedListRows(no, dat, appId);
  const known = useMemo(() => new Map((allRows ?? []).map((x) => [x.index, x])), [allRows]);
  useEffect(() => {
    if (!dialog || allRows) return;
    let gone = false;
    void fullListRows(no, dat, appId).then((a) => !gone && a.ok && setFetched({ key: rowsKey, rows: a.rows }));
    return () => {
      gone = true;
    };
  }, [no, dat, appId, rowsKey, dialog, allRows]);
  const checks = (view?.checks ?? {}) as Record<string, unknown>;
  const isChecked = useCallback((od: number) => !!checks[String(od)], [checks]);

  const list = useMemo(() => {
    return ordered.filter((ix) => {
      if (!matchesKeyword(ix, keyword)) return false;
      if (onlyChecked && !checks[String(ix.index)]) return false;
      const iv = getIV(identOf(no, ix.index));
      if (presetFilter === "differs" && !(iv?.ok && presetDiffers(ix, presets[ix.index], iv.data))) return false;
      if (presetFilter === "readOnly" && ix.w) return false;
      if (presetFilter === "writable" && !ix.w) return false;
      if (currentFilter === "readOk" && !iv?.ok) return false;
      if (currentFilter === "readFailed" && (!iv || iv.ok)) return false;
      return true;
    });
  }, [ordered, keyword, onlyChecked, checks, presetFilter, currentFilter, presets, no, stamp]); // eslint-disable-line react-hooks/exhaustive-deps

  // The visible rows and the objects their conversions use.
  const visibleOds = useMemo(() => {
    const s = new Set<number>();
    for (const od of visible) {
      s.add(od);
      const ix = byOd.get(od);
      if (ix) for (const d of risKeys(ix)) if (byOd.has(d)) s.add(d);
    }
    return [...s].sort((a, b) => a - b);
  }, [visible, byOd]);

  // Every object a visible row's conversion may use, in the list or not: a
  // value arriving for one of them converts the row anew.
  const renderOds = useMemo(() => {
    const s = new Set(visibleOds);
    for (const od of visible) {
      const ix = byOd.get(od);
      if (ix) for (const d of risKeys(ix)) s.add(d);
    }
    return [...s].sort((a, b) => a - b);
  }, [visible, visibleOds, byOd]);
  const ivs = useIVs([no], renderOds);

  // Read once what nobody has; watch the live rows while the list is shown.
  useEffect(() => {
    if (!shown || visibleOds.length === 0) return;
    const unknown = visibleOds.filter((od) => byOd.get(od)?.r !== false && !getIV(identOf(no, od)));
    if (unknown.length) {
      batch.pullODsVal([no], unknown).then((m) => {
        applyBatch(no, m);
      });
    }
    const live = visible.filter((od) => byOd.get(od)?.l && byOd.get(od)?.r);
    if (live.length === 0) return;
    return startWatch(WATCH_KEY, [no], live, { immediate: false, w: WATCH_ROUND });
  }, [visibleOds, shown]); // eslint-disable-line react-hooks/exhaustive-deps

  const env = useMemo(() => storeEnv(no, rules), [no, rules]);

  const onSettled = useCallback(
    (a: number, b: number) => {
      setTabState(tabKey, scrollKey, a);
      const next = list.slice(a, b + 1).map((r) => r.index);
      // The same rows again keep their reads and watch as they are.
      setVisible((prev) => (prev.length === next.length && prev.every((x, i) => x === next[i]) ? prev : next));
    },
    [list, tabKey, scrollKey],
  );

  const onEdit = useCallback((od: number, text: string | null) => {
    setEditing((e) => {
      const n = { ...e };
      if (text === null) delete n[od];
      else n[od] = text;
      return n;
    });
  }, []);

  const commit = useCallback(
    async (ix: DatIX, text: string, write: boolean, unit: string, mode: string) => {
      const s = rowShow(ix, env, unit, mode);
      const entries = entriesOf(ix.ux, (od) => getIV(identOf(no, od)));
      const r = checkPreset(text, { ix, unit, rule: s.rule, mode, entries, ref: env.ref });
      onEdit(ix.index, null);
      if (!r.ok) {
        notifyError(r.msg);
        return;
      }
      setPresets(no, { [ix.index]: r.value });
      if (!write || r.value === undefined || !ix.w) return;
      const w = await WriteODVal(no, ix.index, r.value).catch((e: Error) => ({ ok: false, data: e.message }));
      if (!w || !w.ok) notifyError(shortReply(w?.data));
      // The list shows what the drive holds now, and rules that depend on
      // this object follow it.
      else await refreshValues(no, [ix.index]);
    },
    [env, no, onEdit],
  );

  const onCheck = useCallback(
    (od: number, on: boolean) => dispatch(models.datIXs.actions.setChecks({ no, key: String(od), value: on })),
    [dispatch, no],
  );
  const onUnit = useCallback((od: number, unit: string) => dispatch(models.datIXs.actions.setDatUNIT({ no, od, unit })), [dispatch, no]);
  const onMode = useCallback(
    (od: number, m: string) => dispatch(models.datIXs.actions.setDatIX({ no, od, view: { ivUxMode: m } })),
    [dispatch, no],
  );

  const order = useMemo(() => list.map((r) => r.index), [list]);
  const onSelect = useCallback(
    (od: number, e: { ctrlKey: boolean; metaKey: boolean; shiftKey: boolean }) =>
      setSelected((sel) => selectRows(order, sel, od, e.ctrlKey || e.metaKey, e.shiftKey)),
    [order],
  );
  const onMenu = useCallback((od: number) => setSelected((sel) => selectForMenu(sel, od)), []);

  const groupItems = (gs: GrpCfgItem[]): { key: string; label: string; children?: unknown[]; onClick?: () => void }[] =>
    gs
      .filter((g) => !g.read_only && g.key !== "defaultGrp")
      .map((g) =>
        g.children?.length
          ? { key: `grp:${g.key}`, label: g.label, children: groupItems(g.children) }
          : {
              key: `grp:${g.key}`,
              label: g.label,
              onClick: async () => {
                const r = await JoinGrpIXs(g.key, selected).catch(() => null);
                if (r && r.ok) notifySuccess(intlFN("params.menu.addOk"));
                else notifyError(intlFN("params.menu.addFailed"));
              },
            },
      );
  const rowMenu = {
    items: [
      { key: "grp", label: intlFN("params.menu.addToGroup"), children: groupItems(userGroups) },
      {
        key: "watch",
        label: intlFN("params.menu.addToWatch"),
        onClick: () => {
          const lists = joinWatch(store.getState().servCFG.watchIXs, no, selected);
          dispatch(models.servCFG.actions.mergeCFG({ watchIXs: lists }));
        },
      },
      ...(grpKey.startsWith("root")
        ? [
            {
              key: "leave",
              label: intlFN("params.menu.removeFromGroup"),
              onClick: async () => {
                await LeaveGrpIxs(grpKey, selected).catch(() => null);
                setReload((x) => x + 1);
              },
            },
          ]
        : []),
    ],
  };

  const refresh = () => {
    const ods = list.filter((r) => r.r).map((r) => r.index);
    batch.pullODsVal([no], ods).then((m) => {
      applyBatch(no, m);
      setStamp((x) => x + 1);
    });
  };

  // The rows offered for an export: the list's, or every checked object of
  // the device (in this group or not), fetched anew.
  const doExport = async (which: "checked" | "all", kind: ExportKind) => {
    const inGroup = new Set(grpKey ? (rows ?? []).map((r) => r.index) : []);
    if (which === "all") return setExporting({ kind, rows: list, inGroup });
    const keys = Object.keys(checks)
      .filter((k) => checks[k])
      .map(Number)
      .sort((a, b) => a - b);
    if (!keys.length) return setExporting({ kind, rows: [], inGroup });
    const r = await GetDatIXs(no, keys, false).catch(() => null);
    if (!r || !r.ok || !Array.isArray(r.data)) return notifyError(intlFN("params.load.rowsFailed"));
    setExporting({ kind, rows: (r.data as DatIX[]).slice().sort((a, b) => a.index - b.index), inGroup });
  };

  const saveToDrive = (kind: "ctl" | "props") => {
    setSaveKind(kind);
    const target = intlFN(kind === "ctl" ? "params.save.targetCtl" : "params.save.targetMotor");
    Modal.confirm({
      title: intlFN("params.save.ask", { target }),
      content: intlFN("params.save.risk", { target }),
      onOk: async () => {
        try {
          await (kind === "ctl" ? saveMcCtl(no) : saveMcParams(no));
          notifySuccess(intlFN("common.success.default"));
        } catch {
          notifyError(intlFN("params.shared.opFailed"));
        }
      },
    });
  };

  const exportItems = (which: "checked" | "all") => ({
    key: which,
    label: intlFN(which === "all" ? "params.export.all" : "params.export.checked"),
    children: (["preset", "current", "index"] as const).map((k) => ({
      key: `${which}:${k}`,
      label: intlFN(k === "preset" ? "params.col.preset" : k === "current" ? "params.col.current" : "params.export.indexOnly"),
      onClick: () => void doExport(which, k),
    })),
  });

  const modbus = grpKey === "var_grp:100";
  const cols = columnsOf(modbus, seg !== null);
  const [widths, setWidths] = useTabState<Partial<Record<ColKey, number>>>(`ixs:${grpKey}:cols`, {});
  const colTitle: Record<Exclude<ColKey, "check">, Parameters<typeof intlFN>[0]> = {
    index: "params.col.index",
    modbus: "params.col.modbus",
    panel: "params.col.panel",
    desc: "params.col.desc",
    preset: "params.col.preset",
    current: "params.col.current",
    max: "params.col.max",
    min: "params.col.min",
    unit: "params.col.unit",
    effect: "params.col.effect",
  };
  const allChecked = list.length > 0 && list.every((r) => isChecked(r.index));
  const checkAll = (on: boolean) => list.forEach((r) => onCheck(r.index, on));

  return (
    <div
      className="dat-ixs"
      style={
        {
          display: "flex",
          flexDirection: "column",
          height: "100%",
          minHeight: 400,
          padding: 8,
          // The rows take their columns from here, so a resize draws no row anew.
          "--ix-grid": gridTemplate(cols, widths),
        } as CSSProperties
      }
    >
      <Space wrap style={{ marginBottom: 8 }}>
        <span data-testid="ix-search">
          <Input
            allowClear
            placeholder={intlFN("params.search.placeholder")}
            value={typed}
            onChange={(e) => setTyped(e.target.value)}
            style={{ width: 200 }}
          />
        </span>
        <Select
          style={{ width: 140 }}
          value={presetFilter}
          onChange={setPresetFilter}
          options={[
            { value: "", label: `${intlFN("params.col.preset")}: -` },
            { value: "differs", label: intlFN("params.filter.differs") },
            { value: "readOnly", label: intlFN("params.filter.readOnly") },
            { value: "writable", label: intlFN("params.filter.writable") },
          ]}
        />
        <Select
          style={{ width: 140 }}
          value={currentFilter}
          onChange={setCurrentFilter}
          options={[
            { value: "", label: `${intlFN("params.col.current")}: -` },
            { value: "readOk", label: intlFN("params.filter.readOk") },
            { value: "readFailed", label: intlFN("params.filter.readFailed") },
          ]}
        />
        <Button onClick={refresh} loading={batch.loading}>
          {intlFN("params.list.refresh")}
          {batch.loading && batch.progress.total ? ` ${batch.progress.done}/${batch.progress.total}` : ""}
        </Button>
        <Dropdown
          menu={{
            items: [
              { key: "batch", label: intlFN("params.list.writePresets"), onClick: () => setDialog("batch") },
              { key: "mark", label: intlFN("params.list.autoMark"), onClick: () => setDialog("mark") },
              { key: "only", label: intlFN("params.list.onlyChecked"), onClick: () => setOnlyChecked(true) },
              { key: "unhide", label: intlFN("params.list.unhide"), onClick: () => setOnlyChecked(false) },
            ],
          }}
        >
          <Button>{intlFN("params.list.batch")}</Button>
        </Dropdown>
        <Dropdown menu={{ items: [exportItems("checked"), exportItems("all")] }}>
          <Button>{intlFN("params.export.title")}</Button>
        </Dropdown>
        <Button onClick={() => setDialog("import")}>{intlFN("params.import.title")}</Button>
        <Button onClick={() => setDialog("compare")}>{intlFN("params.compare.title")}</Button>
        <Dropdown.Button
          onClick={() => saveToDrive(saveKind)}
          menu={{
            items: [
              { key: "ctl", label: intlFN("params.save.ctl"), onClick: () => saveToDrive("ctl") },
              { key: "props", label: intlFN("params.save.motor"), onClick: () => saveToDrive("props") },
            ],
          }}
        >
          {intlFN(saveKind === "ctl" ? "params.save.ctl" : "params.save.motor")}
        </Dropdown.Button>
      </Space>
      {loadErr && <div style={{ color: "#cf1322" }}>{loadErr}</div>}
      <div
        className="ix-head"
        style={{ display: "grid", gridTemplateColumns: "var(--ix-grid)", fontWeight: 600, borderBottom: "1px solid #ddd", paddingBottom: 4 }}
      >
        {cols.map((c) =>
          c === "check" ? (
            <Checkbox key={c} checked={allChecked} onChange={(e) => checkAll(e.target.checked)} />
          ) : (
            <ColumnHead key={c} col={c} width={widths[c] ?? DEFAULT_WIDTHS[c]} onWidth={(w) => setWidths((x) => ({ ...x, [c]: w }))}>
              {intlFN(colTitle[c as Exclude<ColKey, "check">])}
            </ColumnHead>
          ),
        )}
      </div>
      {rows !== null && (
        <Dropdown menu={rowMenu as never} trigger={["contextMenu"]}>
        <div>
        <VirtualRows
          testId="ix-list"
          count={list.length}
          rowsKey={list}
          rowHeight={ROW_HEIGHT}
          height="calc(100vh - 140px)"
          initialIndex={scrollIndex}
          onSettled={onSettled}
          onShownChange={setShown}
          row={(i, light) => {
            const ix = list[i];
            if (light) return <LightRow ix={ix} modbus={modbus} panel={seg ? seg.get(ix.index) ?? "" : undefined} />;
            const v = view?.datIXs[ix.index];
            return (
              <IxRow
                ix={ix}
                no={no}
                iv={ivs[String(ix.index)] ?? getIV(identOf(no, ix.index))}
                preset={presets[ix.index]}
                checked={isChecked(ix.index)}
                unit={v?.unit}
                mode={v?.ivUxMode}
                modbus={modbus}
                panel={seg ? seg.get(ix.index) ?? "" : undefined}
                env={env}
                editing={Object.hasOwn(editing, ix.index) ? editing[ix.index] : null}
                selected={selected.includes(ix.index)}
                deps={depSig(no, ix)}
                onSelect={onSelect}
                onMenu={onMenu}
                stamp={stamp}
                onEdit={onEdit}
                onCommit={commit}
                onCheck={onCheck}
                onUnit={onUnit}
                onMode={onMode}
              />
            );
          }}
        />
        </div>
        </Dropdown>
      )}
      {dialog === "batch" && (
        <BatchWriteDialog
          no={no}
          rows={(rows ?? []).filter((r) => isChecked(r.index))}
          groupRows={list}
          presets={presets as Presets}
          env={env}
          onClose={() => setDialog("")}
        />
      )}
      {dialog === "mark" && (
        <MarkDialog
          no={no}
          known={known}
          onMark={(ods) => {
            for (const k of Object.keys(checks)) onCheck(Number(k), false);
            for (const od of ods) onCheck(od, true);
          }}
          onClose={() => setDialog("")}
        />
      )}
      {exporting && (
        <ExportDialog
          no={no}
          dat={dat}
          kind={exporting.kind}
          rows={exporting.rows}
          inGroup={exporting.inGroup}
          presets={presets as Presets}
          onClose={() => setExporting(null)}
        />
      )}
      {dialog === "import" && <ImportDialog no={no} known={known} env={env} onClose={() => setDialog("")} />}
      {dialog === "compare" && <CompareDialog no={no} sn={sp.sn} known={known} presets={presets} env={env} onClose={() => setDialog("")} />}
    </div>
  );
}

export default DatIXs;
