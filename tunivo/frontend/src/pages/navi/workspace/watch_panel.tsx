// The watch panel: the current device's own list of watched objects, read
// while the panel shows.
import { Button, Select, Space, Table, Typography } from "antd";
import { useEffect, useMemo, useState } from "react";
import { useDispatch, useSelector } from "react-redux";
import { GetDatIXs } from "../../../binding/app";
import { useMcApp } from "../../../app";
import { intlFN } from "../../../app/lang";
import { useWatch } from "../../../hooks/use_watch";
import type { RootState } from "../../../store";
import { servCFG } from "../../../store/models/serv_cfg";
import { hexText } from "./device_card";

export const WATCH_KEY = "watch_pannel";

interface Row {
  index: number;
  ix_name?: string;
  description?: string;
}

export const odIdText = (od: number) => `0x${(od >> 8).toString(16).toUpperCase().padStart(4, "0")}:${(od & 0xff).toString(16).toUpperCase().padStart(2, "0")}`;

// The list with one entry moved to where another was.
export function reorder(list: readonly number[], from: number, to: number): number[] {
  const out = [...list];
  const i = out.indexOf(from);
  const j = out.indexOf(to);
  if (i < 0 || j < 0 || i === j) return out;
  out.splice(i, 1);
  out.splice(j, 0, from);
  return out;
}

function WatchTable({ devNO, ods, rows }: { devNO: number; ods: number[]; rows: Map<number, Row> }) {
  const dispatch = useDispatch();
  const watchIXs = useSelector((s: RootState) => s.servCFG.watchIXs);
  const units = useSelector((s: RootState) => s.datIXs[devNO]?.datIXs);
  const ivs = useWatch(WATCH_KEY, [devNO], ods, { w: ods.length });
  const [dragged, setDragged] = useState<number | null>(null);
  const save = (list: number[]) => dispatch(servCFG.actions.mergeCFG({ watchIXs: { ...watchIXs, [devNO]: list } }));
  const t = intlFN;
  return (
    <Table
      size="small"
      pagination={false}
      rowKey="od"
      dataSource={ods.map((od) => ({ od }))}
      onRow={(r: { od: number }) => ({
        draggable: true,
        onDragStart: () => setDragged(r.od),
        onDragOver: (e) => e.preventDefault(),
        onDrop: () => {
          if (dragged !== null) save(reorder(ods, dragged, r.od));
          setDragged(null);
        },
      })}
      columns={[
        { title: t("frame.watch.colId"), dataIndex: "od", render: (od: number) => odIdText(od) },
        { title: t("frame.watch.colDesc"), render: (_v, r: { od: number }) => rows.get(r.od)?.ix_name ?? "" },
        {
          title: t("frame.watch.colValue"),
          render: (_v, r: { od: number }) => {
            const v = ivs[String(r.od)];
            return v ? (v.ok ? String(v.data) : <Typography.Text type="danger">{String(v.data)}</Typography.Text>) : "-";
          },
        },
        { title: t("frame.watch.colUnit"), render: (_v, r: { od: number }) => units?.[r.od]?.unit ?? "" },
        {
          title: "",
          render: (_v, r: { od: number }) => (
            <Button size="small" type="link" danger onClick={() => save(ods.filter((o) => o !== r.od))}>
              {t("frame.watch.remove")}
            </Button>
          ),
        },
      ]}
    />
  );
}

// shown: the workspace is on screen; the list is watched only then.
export function WatchPanel({ shown = true }: { shown?: boolean }) {
  const app = useMcApp();
  const dispatch = useDispatch();
  const { devNO, watchIXs } = useSelector((s: RootState) => s.servCFG);
  const [rows, setRows] = useState<Map<number, Row>>(new Map());
  const [pick, setPick] = useState<number | null>(null);
  const ods = useMemo(() => {
    const l = devNO === null ? [] : (watchIXs as Record<string, unknown>)[String(devNO)];
    return Array.isArray(l) ? l.filter((n): n is number => typeof n === "number") : [];
  }, [watchIXs, devNO]);

  useEffect(() => {
    if (devNO === null || app.collapsedWatchPannel) return;
    let gone = false;
    GetDatIXs(devNO, [], false)
      .then((r) => {
        if (gone || !r?.ok || !Array.isArray(r.data)) return;
        setRows(new Map((r.data as Row[]).filter((x) => typeof x?.index === "number").map((x) => [x.index, x])));
      })
      .catch(() => undefined);
    return () => {
      gone = true;
    };
  }, [devNO, app.collapsedWatchPannel]);

  const t = intlFN;
  if (app.collapsedWatchPannel || devNO === null)
    return (
      <div className="ws-watch folded" style={{ width: 28, borderLeft: "1px solid #e5e5e5" }}>
        <Button size="small" type="text" data-testid="watch-unfold" title={t("frame.watch.title")} onClick={() => app.setAppOptions({ collapsedWatchPannel: false })}>
          «
        </Button>
      </div>
    );

  const add = () => {
    if (pick === null || ods.includes(pick)) return;
    dispatch(servCFG.actions.mergeCFG({ watchIXs: { ...watchIXs, [devNO]: [...ods, pick] } }));
    setPick(null);
  };

  return (
    <div className="ws-watch" data-testid="watch-panel" style={{ width: app.watchPannelWidth, borderLeft: "1px solid #e5e5e5", overflow: "auto", padding: 8 }}>
      <div style={{ display: "flex", alignItems: "center" }}>
        <Typography.Text strong style={{ flex: 1 }}>
          {t("frame.watch.title")}
        </Typography.Text>
        <Button size="small" type="text" title={t("frame.panel.fold")} onClick={() => app.setAppOptions({ collapsedWatchPannel: true })}>
          »
        </Button>
      </div>
      <Space.Compact style={{ width: "100%", margin: "8px 0" }}>
        <Select
          showSearch
          style={{ flex: 1 }}
          placeholder={t("frame.watch.searchPlaceholder")}
          value={pick ?? undefined}
          onChange={(v: number) => setPick(v)}
          optionFilterProp="label"
          options={[...rows.values()].map((r) => ({ value: r.index, label: `${odIdText(r.index)} ${hexText(r.index)} ${r.ix_name ?? ""}` }))}
        />
        <Button onClick={add}>{t("frame.watch.add")}</Button>
      </Space.Compact>
      {shown && <WatchTable devNO={devNO} ods={ods} rows={rows} />}
    </div>
  );
}
