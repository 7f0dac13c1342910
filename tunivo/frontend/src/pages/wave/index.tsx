// The oscilloscope: sampling settings written to the drive's scope, one-shot
// and continuous captures, the curves with cursors and zoom, the page's
// history of waves, wave records in the project and wave files.
import { Button, Checkbox, Dropdown, Input, InputNumber, Modal, Radio, Select, Space, Tabs, Tag } from "antd";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useDispatch, useSelector } from "react-redux";
import {
  DeleteWaveRecord,
  GetAllWaveRecords,
  GetVersionNow,
  GetWaveRecord,
  OpenFile,
  OpenFolderDir,
  SavePNG,
  SaveFile,
  SaveWaveRecord,
  SetTakeWave,
  StartWaveing,
  StopTakeWave,
  StopWaveing,
  TakeWave,
  WriteFile,
  GetSpecialDatIXs,
  GetDatIXs,
} from "../../binding/app";
import type { StoredWave } from "../../store/wave_store";
import { intlFN, getLang, type MessageId } from "../../app/lang";
import { useMcApp } from "../../app/options";
import { setIxTabCloseFN } from "../../app/tab_close";
import { HUB_WAVE, hub } from "../../services/hub";
import { notifyError, notifySuccess } from "../../services/notify";
import { delWaveMsg, models, store, type RootState } from "../../store";
import { isConnected } from "../navi/conn_state";
import type { DatIX } from "../params/dat_ix";
import { useScreenProps } from "../params/screen_props";
import type { TabScreenProps } from "../tab_screen";
import { autoScale, sampleTimeMs, TICK_US, windowSamples, xIntervalOf, zoomInterval } from "./axis";
import { chartPicture, DEFAULT_CURSORS, WaveChart, type Cursors, type Curve } from "./chart";
import { Accumulator, Latest } from "./continuous";
import { LiveChart, Ticker } from "./live_chart";
import { channelUnit } from "./convert";
import { isRawUnit } from "../params/units";
import { waveCsv, type CsvTexts } from "./csv";
import { decodeSamples, UnsupportedType } from "./decode";
import {
  datRows,
  forwardLevel,
  levelUnitOf,
  levelUnits,
  loadScopeDat,
  optionalObjects,
  readDeps,
  readInts,
  readSources,
  sortByName,
  writeContinuousSettings,
  writeSettings,
  type ScopeDat,
  type SettingsForm,
} from "./drive_ops";
import { addWave, channelOf, configOf, isUnsaved, newId, timeNames, type WaveRecord } from "./record";
import { channelSlots, inUserOrder, SCOPE, sourceBits, sourceOd, sourceOf, type Edge } from "./scope_od";
import { parseSettingsFile, presetNameOfFile, settingsFileText, SETTINGS_EXT } from "./settings_file";
import { fileInFolder, parseWaveFile, WAVE_EXT, waveFileText } from "./wave_file";

const t = (id: string, v?: Record<string, string | number>) => intlFN(id as MessageId, v);
type Mode = "trigger" | "continuous";
type Status = "idle" | "collecting" | "fault";

// The most samples the drive's scope buffer takes in one shot.
const MAX_SHOT_SAMPLES = 4096;

const DEFAULT_FORM: SettingsForm = {
  sources: [],
  period: 16,
  samples: 1000,
  trigger: { source: 0, edge: 1, level: 0, levelUnit: "", offset: 0, compare: 0, useMask: false, mask: 0xffffffff },
};

function csvTexts(): CsvTexts {
  return {
    version: t("scope.csv.version"),
    time: t("scope.csv.time"),
    triggerSource: t("scope.trigger.source"),
    triggerType: t("scope.trigger.type"),
    triggerLevel: t("scope.trigger.level"),
    triggerOffset: t("scope.trigger.offset"),
    interval: t("scope.csv.interval"),
    sampleCount: t("scope.csv.sampleCount"),
    channelNo: t("scope.csv.channelNo"),
    object: t("scope.csv.object"),
    objectIndex: t("scope.csv.objectIndex"),
    channelUnit: t("scope.csv.channelUnit"),
    index: t("scope.csv.index"),
    none: t("scope.csv.none"),
    raw: t("scope.csv.raw"),
    rising: t("scope.trigger.rising"),
    falling: t("scope.trigger.falling"),
    both: t("scope.trigger.both"),
  };
}

// A wave's curves in display units with their scales.
function curvesOf(w: WaveRecord): { x: Float64Array; curves: Curve[] } {
  const n = Math.max(0, ...Object.values(w.data).map((d) => d.length));
  const x = new Float64Array(n);
  for (let i = 0; i < n; i++) x[i] = sampleTimeMs(i, w.timeGap || 1);
  const curves = w.configs
    .filter((c) => !c.disabled && w.data[c.name])
    .map((c) => {
      const ix = w.chIxs.find((r) => r.index === c.od);
      const values = channelUnit(ix, c.unit, w.deps).convert(w.data[c.name]);
      const s = c.autoFix ? autoScale(values) : { min: c.min, max: c.max };
      return { name: c.name, color: c.color, values, min: s.min, max: s.max, selected: c.selected };
    });
  return { x, curves };
}

function shownOf(w: WaveRecord) {
  return (ch: string) => {
    const c = w.configs.find((k) => k.name === ch);
    const ix = c ? w.chIxs.find((r) => r.index === c.od) : undefined;
    const u = channelUnit(ix, c?.unit, w.deps);
    return { values: u.convert(w.data[ch] ?? []), unit: u.unit };
  };
}

interface Live {
  acc: Accumulator;
  rows: DatIX[];
  deps: Record<string, number>;
  names: string[];
  period: number;
  record: WaveRecord;
}

export default function WavePro(p: Partial<TabScreenProps>) {
  const s = useScreenProps(p, "wave");
  const no = s.no;
  const app = useMcApp();
  const dispatch = useDispatch();
  const waves = useSelector((st: RootState) => st.waveCFG.waves) as WaveRecord[];
  const selectId = useSelector((st: RootState) => st.waveCFG.selectWave) as string | null;
  const contId = useSelector((st: RootState) => st.waveCFG.continuousSelectWave) as string | null;
  const collection = useSelector((st: RootState) => (st.servCFG.waveCFGs as Record<string, unknown>)?.collection) as
    | Record<string, Record<string, unknown>>
    | undefined;
  const setWaves = useCallback(
    (f: (list: WaveRecord[]) => WaveRecord[], extra: Record<string, unknown> = {}) => {
      const cur = store.getState().waveCFG.waves as WaveRecord[];
      dispatch(models.waveCFG.actions.merge({ waves: f(cur), ...extra }));
    },
    [dispatch],
  );

  const [mode, setMode] = useState<Mode>("trigger");
  const [dat, setDat] = useState<ScopeDat | null>(null);
  const [objects, setObjects] = useState<DatIX[]>([]);
  const [optional, setOptional] = useState<DatIX[]>([]);
  const [levelDeps, setLevelDeps] = useState<Record<string, number>>({});
  const [form, setFormState] = useState<SettingsForm>(DEFAULT_FORM);
  const dirty = useRef(true);
  const setForm = (f: SettingsForm) => {
    dirty.current = true;
    setFormState(f);
  };
  const [status, setStatus] = useState<Status>("idle");
  const [count, setCount] = useState(1);
  const [repeat, setRepeat] = useState(false);
  const [cursors, setCursors] = useState<Cursors>(DEFAULT_CURSORS);
  const [view, setView] = useState<{ id: string; start: number; xInterval: number } | null>(null);
  // Samples of the running continuous capture came: only its chart redraws.
  const ticker = useMemo(() => new Ticker(), []);
  const [more, setMore] = useState("");
  const [renaming, setRenaming] = useState<{ id: string; name: string } | null>(null);
  const [keeping, setKeeping] = useState<string | null>(null);
  const [checked, setChecked] = useState<string[]>([]);
  const chartBox = useRef<HTMLDivElement>(null);
  const live = useRef<Live | null>(null);
  const captureCtx = useRef<{ values: Record<number, number>; figures: Record<number, number>; rows: DatIX[] } | null>(null);

  // The DAT's scope facts and the objects it offers.
  useEffect(() => {
    if (!Number.isFinite(no)) return;
    let gone = false;
    (async () => {
      const d = await loadScopeDat(no);
      if (gone) return;
      setDat(d);
      const rows = (await datRows(no, d.common.map(sourceOd), false)) ?? [];
      if (gone) return;
      setObjects(rows);
      // An empty list asks for every row of the DAT.
      const every = await GetDatIXs(no, [], false).catch(() => null);
      const all = every && every.ok && Array.isArray(every.data) ? (every.data as DatIX[]) : [];
      if (!gone) setOptional(optionalObjects(all, rows.map((r) => r.index)));
    })();
    return () => {
      gone = true;
    };
  }, [no]);

  // The project's saved records join the list once.
  useEffect(() => {
    (async () => {
      const r = await GetAllWaveRecords().catch(() => null);
      if (!r || !r.ok || !r.data || typeof r.data !== "object") return;
      const list = Array.isArray(r.data) ? r.data : Object.values(r.data as Record<string, unknown>);
      const saved: WaveRecord[] = [];
      for (const item of list) {
        let w: unknown = item;
        if (typeof item === "string") {
          try {
            w = JSON.parse(item);
          } catch {
            continue;
          }
        }
        // The program lists the heads; the content is read when chosen.
        const h = w as Partial<WaveRecord> | null;
        if (h && typeof h === "object" && typeof h.id === "string" && h.id)
          saved.push({ ...baseRecord({ name: String(h.name ?? ""), ts: String(h.ts ?? "") }), id: h.id, mark: true });
      }
      if (saved.length) setWaves((cur) => saved.filter((x) => !cur.some((c) => c.id === x.id)).reduce(addWave, cur));
    })();
  }, [setWaves]);

  // The trigger object's units follow its formula's trigger values.
  const trigRow = objects.find((o) => form.trigger.source && o.index === sourceOd(form.trigger.source));
  useEffect(() => {
    let gone = false;
    setLevelDeps({});
    if (trigRow && isConnected()) void readDeps(no, [trigRow]).then((d) => !gone && setLevelDeps(d));
    return () => {
      gone = true;
    };
  }, [no, trigRow]);

  const maxChannels = dat?.layout.eight ? 8 : 4;
  const sourceOfRow = (ix: DatIX) => sourceOf(ix.index, ix.data_type.endsWith("32") ? 0x20 : ix.data_type.endsWith("8") ? 0x08 : 0x10);
  const chosenRows = form.sources.map((src) => objects.find((o) => o.index === sourceOd(src))).filter(Boolean) as DatIX[];

  // ---- writing settings and starting captures

  const ensureSettings = async (m: Mode): Promise<boolean> => {
    if (!dirty.current || !dat) return true;
    const trigIx = objects.find((o) => o.index === sourceOd(form.trigger.source));
    const deps = trigIx ? await readDeps(no, [trigIx]) : {};
    const failed = m === "trigger" ? await writeSettings(no, dat.layout, form, trigIx, deps) : await writeContinuousSettings(no, dat.layout, form);
    if (failed.length) {
      notifyError(failed.join("\n"));
      return false;
    }
    dirty.current = false;
    // The order the channels were chosen in names a capture's channels.
    dispatch(models.waveCFG.actions.merge({ sortOds: form.sources.map(sourceOd) }));
    notifySuccess();
    return true;
  };

  const startTrigger = async () => {
    if (!isConnected()) return notifyError(t("scope.capture.disconnected"));
    if (!dat) return;
    if (!(await ensureSettings("trigger"))) return;
    const values = await readSources(no, dat.layout);
    if (!Object.values(values).some((v) => v > 0)) return notifyError(t("scope.capture.noChannel"));
    const figures = await readInts(no, [SCOPE.period, SCOPE.samples, SCOPE.triggerSource, SCOPE.mode, SCOPE.offset, SCOPE.level]);
    captureCtx.current = { values, figures, rows: [] };
    delWaveMsg(no);
    setStatus("collecting");
    await TakeWave(no, repeat ? -1 : Math.max(1, count), false).catch(() => undefined);
  };

  const reread = async () => {
    if (!isConnected()) return notifyError(t("scope.capture.disconnected"));
    if (!dat) return;
    const values = await readSources(no, dat.layout);
    const figures = await readInts(no, [SCOPE.period, SCOPE.samples, SCOPE.triggerSource, SCOPE.mode, SCOPE.offset, SCOPE.level]);
    captureCtx.current = { values, figures, rows: [] };
    delWaveMsg(no);
    setStatus("collecting");
    await TakeWave(no, 1, true).catch(() => undefined);
  };

  const stopTrigger = async () => {
    await StopTakeWave(no).catch(() => undefined);
    setStatus("idle");
  };

  const startContinuous = async () => {
    if (!isConnected()) return notifyError(t("scope.capture.disconnected"));
    if (!dat) return;
    if (!(await ensureSettings("continuous"))) return;
    delWaveMsg(no);
    const values = await readSources(no, dat.layout);
    const slots = channelSlots(values, dat.layout);
    if (!slots.length) return notifyError(t("scope.capture.noChannel"));
    const ods = slots.map((c) => sourceOd(c.source));
    const rows = await datRows(no, ods, false);
    if (!rows) return notifyError(t("scope.capture.channelRowsFailed"));
    await datRows(no, ods, true);
    const deps = await readDeps(no, rows);
    const period = (await readInts(no, [SCOPE.period]))[SCOPE.period] ?? form.period;
    const chs = slots.map((c) => ({ name: c.name, type: rows.find((r) => r.index === sourceOd(c.source))?.data_type ?? "" }));
    const names = timeNames(new Date());
    const record: WaveRecord = {
      ...baseRecord(names),
      chs: slots.map((c) => channelOf(c.name, rows.find((r) => r.index === sourceOd(c.source)), sourceOd(c.source))),
      chIxs: rows,
      deps,
      configs: slots.map((c, i) => configOf(c.name, i, rows.find((r) => r.index === sourceOd(c.source)), sourceOd(c.source))),
      timeGap: period,
    };
    try {
      const transforms: Record<string, (raw: number) => number> = {};
      for (const c of slots) {
        const u = channelUnit(rows.find((r) => r.index === sourceOd(c.source)), undefined, deps);
        if (u.unit !== "RAW" && u.unit !== "") transforms[c.name] = u.one;
      }
      const dt = (period * TICK_US) / 1000;
      live.current = { acc: new Accumulator(chs, windowSamples(period), transforms, dt), rows, deps, names: chs.map((c) => c.name), period, record };
    } catch {
      return notifyError(t("scope.capture.unsupportedType"));
    }
    setStatus("collecting");
    const r = await StartWaveing(no).catch(() => null);
    if (r && !r.ok) {
      setStatus("fault");
      notifyError(String(r.data ?? ""));
    }
  };

  const stopContinuous = async () => {
    await StopWaveing(no).catch(() => undefined);
  };

  // ---- messages

  const finishContinuous = useCallback(
    (faulted: boolean) => {
      const l = live.current;
      if (!l) return;
      const data: Record<string, number[]> = {};
      for (const n of l.names) data[n] = Array.from(l.acc.ys.get(n)!.view());
      const n = l.acc.x.length;
      const w: WaveRecord = {
        ...l.record,
        data,
        collectNum: n,
        totalSamples: l.acc.total,
        finished: true,
        xInterval: xIntervalOf(n, l.period),
        maxXInterval: xIntervalOf(n, l.period),
      };
      live.current = null;
      setWaves((cur) => addWave(cur, w), { continuousSelectWave: w.id });
      setStatus(faulted ? "fault" : "idle");
    },
    [setWaves],
  );

  const takeSingle = useCallback(
    async (msg: StoredWave) => {
      if (!msg.data || !msg.data.length) return;
      const cur = store.getState().waveCFG.waves as WaveRecord[];
      if (cur.some((w) => w.dataId === msg.data_id)) return;
      const ctx = captureCtx.current;
      if (!ctx || !dat) return;
      const slots = channelSlots(ctx.values, dat.layout);
      const ods = slots.map((c) => sourceOd(c.source));
      const rows = await datRows(no, ods, false);
      if (!rows) return notifyError(t("scope.capture.channelRowsFailed"));
      if (!slots.length) return;
      const inSlots = sortByName(slots.map((c) => ({ name: c.name, od: sourceOd(c.source), ix: rows.find((r) => r.index === sourceOd(c.source)) })));
      let decoded: Record<string, number[]>;
      try {
        decoded = decodeSamples(msg.data, inSlots.map((c) => ({ name: c.name, type: c.ix?.data_type ?? "" })));
      } catch (e) {
        if (e instanceof UnsupportedType) return notifyError(`${t("scope.capture.unsupportedType")}: ${e.type}`);
        throw e;
      }
      const order = store.getState().waveCFG.sortOds.map(Number).filter((od) => od > 0);
      const { chs, renamed } = inUserOrder(inSlots, order);
      const data = Object.fromEntries(Object.entries(decoded).map(([name, list]) => [renamed[name] ?? name, list]));
      const deps = await readDeps(no, rows);
      const f = ctx.figures;
      const period = f[SCOPE.period] ?? form.period;
      const samples = f[SCOPE.samples] ?? 0;
      if (Object.values(data).some((d) => d.length !== samples)) return notifyError(t("scope.capture.badData"));
      const trigSrc = f[SCOPE.triggerSource] ?? 0;
      const trigRows = trigSrc ? ((await datRows(no, [sourceOd(trigSrc)], true)) ?? []) : [];
      const trigIx = trigRows[0];
      const trigDeps = trigIx ? await readDeps(no, [trigIx]) : {};
      const levelUnit = levelUnitOf(trigIx, trigDeps, form.trigger.levelUnit);
      const names = timeNames(new Date());
      const xi = xIntervalOf(samples, period);
      const w: WaveRecord = {
        ...baseRecord(names),
        dataId: msg.data_id,
        data,
        chs: chs.map((c) => channelOf(c.name, c.ix, c.od)),
        chIxs: rows,
        deps,
        configs: chs.map((c, i) => configOf(c.name, i, c.ix, c.od)),
        timeGap: period,
        collectNum: samples,
        xInterval: xi,
        maxXInterval: xi,
        triggerSource: trigSrc ? sourceOd(trigSrc) : 0,
        triggerEdge: f[SCOPE.mode] ?? 0,
        triggerLevel: forwardLevel(f[SCOPE.level] ?? 0, levelUnit, trigIx, trigDeps),
        triggerUnit: levelUnit,
        triggerOffset: f[SCOPE.offset] ?? 0,
      };
      setWaves((list) => (list.some((x) => x.dataId === msg.data_id) ? list : addWave(list, w)), { selectWave: w.id });
    },
    [dat, no, form.period, form.trigger.levelUnit, setWaves],
  );

  // Continuous messages: only the newest waits while one is taken (the
  // store's message holds every sample of the window, so none is lost).
  const latest = useMemo(
    () =>
      new Latest<StoredWave>((msg) => {
        const l = live.current;
        if (!l) return;
        l.acc.add(msg);
        ticker.tick();
        // A fault code is the drive's fault (its text is shown by the root);
        // any other failure text ends the capture with what it got.
        if (msg.finished && msg.ng && !msg.fault_code) notifyError(msg.ng);
        if (msg.finished || msg.fault_code) finishContinuous(!!msg.fault_code);
      }),
    [finishContinuous, ticker],
  );
  // A one-shot capture's data are taken in order, each once.
  const singles = useRef<Promise<void>>(Promise.resolve());

  useEffect(
    () =>
      hub.on(HUB_WAVE, (n: number, msg: StoredWave) => {
        if (n !== no || !msg) return;
        if (msg.mode === "continuous") return latest.offer(msg);
        if (msg.status >= 1 && msg.status <= 3) return setStatus("collecting");
        setStatus("idle");
        if (msg.status === 4 && msg.data?.length) singles.current = singles.current.then(() => takeSingle(msg)).catch(() => undefined);
      }),
    [no, latest, takeSingle],
  );

  // ---- closing the tab

  useEffect(() => {
    setIxTabCloseFN(s.tabKey, "wave", async () => {
      const list = store.getState().waveCFG.waves as WaveRecord[];
      if (!list.some(isUnsaved)) return true;
      const ok = await new Promise<boolean>((resolve) =>
        Modal.confirm({ title: t("scope.waves.closeAsk"), onOk: () => resolve(true), onCancel: () => resolve(false) }),
      );
      if (ok) {
        setWaves((cur) => cur.filter((w) => !isUnsaved(w)));
        delWaveMsg(no);
      }
      return ok;
    });
  }, [s.tabKey, no, setWaves]);

  // ---- what is shown

  const shownId = mode === "trigger" ? selectId : contId;
  const shown = waves.find((w) => w.id === shownId && !w.delete) ?? null;
  const liveOn = mode === "continuous" && live.current !== null;

  const chart = useMemo(() => {
    if (liveOn || !shown) return null;
    const c = curvesOf(shown);
    const v = view && view.id === shown.id ? view : { start: shown.start || 0, xInterval: shown.xInterval || 1 };
    return { ...c, start: v.start, xInterval: v.xInterval, samples: c.x.length };
  }, [liveOn, shown, view]);

  const onZoom = (min: number, max: number) => {
    if (!shown) return;
    setView({ id: shown.id, start: min, xInterval: zoomInterval(max - min) });
    setWaves((cur) => cur.map((w) => (w.id === shown.id ? { ...w, configs: w.configs.map((c) => ({ ...c, autoFix: false, ...scaleOf(w, c.name) })) } : w)));
  };
  const scaleOf = (w: WaveRecord, name: string) => {
    const c = curvesOf(w).curves.find((k) => k.name === name);
    return c ? { min: c.min, max: c.max } : {};
  };
  const resetZoom = () => {
    if (!shown) return;
    setView(null);
    setWaves((cur) => cur.map((w) => (w.id === shown.id ? { ...w, configs: w.configs.map((c) => ({ ...c, autoFix: true })) } : w)));
  };
  const onSelectCurve = (name: string) => {
    if (!shown) return;
    setWaves((cur) => cur.map((w) => (w.id === shown.id ? { ...w, configs: w.configs.map((c) => ({ ...c, selected: c.name === name })) } : w)));
  };

  // ---- the list of waves

  const listed = waves.filter((w) => !w.delete);
  const select = (id: string) =>
    dispatch(models.waveCFG.actions.merge(mode === "trigger" ? { selectWave: id } : { continuousSelectWave: id }));

  const choose = async (w: WaveRecord) => {
    select(w.id);
    if (w.mark && (!w.data || !Object.keys(w.data).length)) {
      const r = await GetWaveRecord(w.id).catch(() => null);
      const text = r && r.ok ? r.data : null;
      try {
        const full = typeof text === "string" ? (JSON.parse(text) as WaveRecord) : (text as WaveRecord | null);
        if (full) setWaves((cur) => cur.map((x) => (x.id === w.id ? { ...full, id: w.id, mark: true } : x)));
      } catch {
        notifyError(t("scope.file.notJson"));
      }
    }
  };

  const step = (d: 1 | -1) => {
    const i = listed.findIndex((w) => w.id === shownId);
    const j = i + d;
    if (j < 0) return notifyError(t("scope.waves.first"));
    if (j >= listed.length) return notifyError(t("scope.waves.last"));
    void choose(listed[j]);
  };

  const targets = (): WaveRecord[] => {
    const ids = checked.length ? checked : shown ? [shown.id] : [];
    return listed.filter((w) => ids.includes(w.id));
  };

  const saveToProject = async () => {
    const dpj = app.devDpj as { file_path?: unknown } | null;
    if (!dpj || typeof dpj.file_path !== "string" || !dpj.file_path) return notifyError(t("scope.record.saveProjectFirst"));
    const failed: string[] = [];
    const done: string[] = [];
    for (const w of targets()) {
      const rec = { ...w, mark: true };
      const r = await SaveWaveRecord(w.id, JSON.stringify(rec)).catch(() => null);
      if (r && r.ok) done.push(w.id);
      else failed.push(w.name);
    }
    setWaves((cur) => cur.map((w) => (done.includes(w.id) ? { ...w, mark: true } : w)));
    if (failed.length) notifyError(`${t("scope.record.saveFailed")}: ${failed.join(", ")}`);
    else if (done.length) notifySuccess(t("scope.record.saved"));
  };

  const remove = async () => {
    const failed: string[] = [];
    const done: string[] = [];
    for (const w of targets()) {
      if (w.mark) {
        const r = await DeleteWaveRecord(w.id).catch(() => null);
        if (!r || !r.ok) {
          failed.push(w.name);
          continue;
        }
      }
      done.push(w.id);
    }
    setWaves((cur) => cur.map((w) => (done.includes(w.id) ? { ...w, delete: true } : w)));
    setChecked([]);
    if (failed.length) notifyError(`${t("scope.record.deleteFailed")}: ${failed.join(", ")}`);
    else if (done.length) notifySuccess(t("scope.record.deleted"));
  };

  const rename = () => {
    if (!renaming) return;
    const name = renaming.name.trim();
    if (name) setWaves((cur) => cur.map((w) => (w.id === renaming.id ? { ...w, name } : w)));
    setRenaming(null);
  };

  // ---- files

  const nameOf = async (ods: number[]): Promise<Record<number, string>> => {
    const lang = getLang() === "en-US" ? "EN" : "ZH";
    const dtx = store.getState().servCFG.dtxs.find((d: { no: number }) => d && d.no === no) as { dat?: string } | undefined;
    const r = await GetSpecialDatIXs(String(dtx?.dat ?? s.dat), lang, ods).catch(() => null);
    const out: Record<number, string> = {};
    if (r && r.ok && Array.isArray(r.data)) for (const ix of r.data as DatIX[]) out[ix.index] = ix.ix_name;
    return out;
  };

  const csvOf = async (w: WaveRecord): Promise<string> => {
    const ver = await GetVersionNow().catch(() => null);
    const version = ver && ver.ok ? (typeof ver.data === "string" ? ver.data : String((ver.data as { version?: unknown })?.version ?? "")) : "";
    const names = await nameOf([...w.configs.map((c) => c.od), ...(w.triggerSource ? [w.triggerSource] : [])]);
    return waveCsv({ wave: w, programVersion: version, texts: csvTexts(), nameOf: (od) => names[od] ?? "", shown: shownOf(w) });
  };

  const exportOne = async () => {
    if (!shown) return;
    if (!Object.values(shown.data).some((d) => d.length)) return notifyError(t("scope.file.noData"));
    await SaveFile(
      { ".csv": await csvOf(shown), [WAVE_EXT]: waveFileText(shown) },
      {
        DefaultFilename: shown.name || t("scope.file.defaultName"),
        Title: t("scope.file.exportTitle"),
        Filters: [
          { DisplayName: t("scope.file.waveType"), Pattern: `*${WAVE_EXT}` },
          { DisplayName: t("scope.file.csvType"), Pattern: "*.csv" },
        ],
      },
    ).catch(() => null);
  };

  const saveAs = async () => {
    const list = targets();
    if (!list.length) return;
    const dir = await OpenFolderDir("").catch(() => null);
    if (!dir || !dir.ok) return notifyError(t("scope.file.folderFailed"));
    if (typeof dir.data !== "string" || !dir.data) return;
    let ok = 0;
    let bad = 0;
    for (const w of list) {
      if (!Object.values(w.data).some((d) => d.length)) {
        notifyError(`${w.name}: ${t("scope.file.noData")}`);
        bad++;
        continue;
      }
      const base = fileInFolder(dir.data, w.name);
      if (!base) {
        notifyError(`${w.name}: ${t("scope.file.exportFailed")}`);
        bad++;
        continue;
      }
      const a = await WriteFile(`${base}.csv`, await csvOf(w)).catch(() => null);
      const b = await WriteFile(`${base}${WAVE_EXT}`, waveFileText(w)).catch(() => null);
      if (a?.ok && b?.ok) ok++;
      else bad++;
    }
    if (!bad) notifySuccess(t("scope.file.exported"));
    else if (ok) notifyError(t("scope.file.partlyExported"));
    else notifyError(t("scope.file.exportFailed"));
  };

  const importWave = async () => {
    const r = await OpenFile({ Title: t("scope.waves.import"), Filters: [{ DisplayName: t("scope.file.waveType"), Pattern: `*${WAVE_EXT}` }] }).catch(
      () => null,
    );
    if (!r || !r.ok || typeof r.data !== "string" || r.data === "") return;
    const path = typeof r.data_ === "string" ? r.data_ : `${t("scope.file.defaultName")}${WAVE_EXT}`;
    const w = parseWaveFile(r.data, path, newId());
    if (!w) return notifyError(t("scope.file.notJson"));
    if (!w.chIxs.length && w.chs.length) w.chIxs = (await datRows(no, w.chs.map((c) => c.od), false)) ?? [];
    setWaves((cur) => addWave(cur, w), mode === "trigger" ? { selectWave: w.id } : { continuousSelectWave: w.id });
  };

  const screenshot = async () => {
    const el = chartBox.current;
    if (!el) return;
    const bytes = await chartPicture(el);
    if (!bytes.length) return;
    await SavePNG(bytes, {
      DefaultFilename: shown?.name || t("scope.shot.defaultName"),
      Title: t("scope.shot.title"),
      Filters: [{ DisplayName: t("scope.shot.fileType"), Pattern: "*.png" }],
    }).catch(() => null);
  };

  // ---- sampling-settings files and presets

  const formFile = () => ({
    takeSampleCycle: form.period,
    takeSampleNum: form.samples,
    triggerSource: form.trigger.source,
    triggerEdge: form.trigger.edge,
    triggerValue: form.trigger.level,
    triggerUnit: form.trigger.levelUnit,
    triggerOffset: form.trigger.offset,
    compareType: form.trigger.compare,
    useMask: form.trigger.useMask,
    mask: form.trigger.mask,
    selectedIds: form.sources.map(sourceOd),
  });

  const applyFile = (f: Record<string, unknown> & { selectedIds: number[] }) => {
    const num = (v: unknown, d: number) => (Number.isFinite(Number(v)) && v !== null && v !== "" ? Number(v) : d);
    const known = [...objects, ...optional];
    const rows = f.selectedIds
      .map((od) => known.find((o) => o.index === od) ?? known.find((o) => o.index === sourceOd(od)))
      .filter(Boolean)
      .slice(0, maxChannels) as DatIX[];
    const sources = rows.map(sourceOfRow);
    setObjects((cur) => [...cur, ...rows.filter((r) => !cur.some((o) => o.index === r.index))]);
    setForm({
      sources,
      period: num(f.takeSampleCycle, DEFAULT_FORM.period),
      samples: num(f.takeSampleNum, DEFAULT_FORM.samples),
      trigger: {
        source: num(f.triggerSource, 0),
        edge: ([1, 0, 8].includes(num(f.triggerEdge, 1)) ? num(f.triggerEdge, 1) : 1) as Edge,
        level: num(f.triggerValue, 0),
        levelUnit: typeof f.triggerUnit === "string" ? f.triggerUnit : "",
        offset: num(f.triggerOffset, 0),
        compare: num(f.compareType, 0) ? 1 : 0,
        useMask: !!f.useMask,
        mask: num(f.mask, 0xffffffff),
      },
    });
  };

  const addCollection = (name: string, f: Record<string, unknown>) => {
    const cfg = store.getState().servCFG;
    const w = (cfg.waveCFGs ?? {}) as Record<string, unknown>;
    const coll = { ...((w.collection as Record<string, unknown>) ?? {}), [name]: f };
    dispatch(models.servCFG.actions.mergeCFG({ waveCFGs: { ...w, collection: coll } }));
  };

  const exportSettings = async () => {
    await SaveFile(
      { [SETTINGS_EXT]: settingsFileText(formFile()) },
      { DefaultFilename: "file", Title: t("scope.settings.export"), Filters: [{ DisplayName: t("scope.settings.fileType"), Pattern: `*${SETTINGS_EXT}` }] },
    ).catch(() => null);
  };

  const importSettings = async () => {
    let r;
    try {
      r = await OpenFile({ Title: t("scope.action.import"), Filters: [{ DisplayName: t("scope.settings.fileType"), Pattern: `*${SETTINGS_EXT}` }] });
    } catch (e) {
      return notifyError(`${t("scope.settings.uploadFailed")}: ${String(e)}`);
    }
    if (!r) return;
    if (!r.ok) return notifyError(t("scope.settings.readError"));
    if (typeof r.data !== "string" || r.data === "") return;
    const got = parseSettingsFile(r.data);
    if (!got.ok) return notifyError(got.kind === "parse" ? t("scope.settings.parseError", { reason: got.reason }) : t("scope.settings.empty"));
    applyFile(got.form);
    const name = presetNameOfFile(typeof r.data_ === "string" ? r.data_ : "file");
    addCollection(name, got.form);
    notifySuccess(t("scope.settings.loaded", { name }));
  };

  const keepPreset = () => {
    const name = (keeping ?? "").trim();
    if (!name) return notifyError(t("scope.settings.nameRequired"));
    if (collection && Object.hasOwn(collection, name)) return notifyError(t("scope.settings.nameTaken"));
    addCollection(name, formFile());
    setKeeping(null);
    notifySuccess(t("scope.settings.kept"));
  };

  const presets = [
    ...(dat?.presets ?? []).map((p) => ({
      key: `dat:${p.num}`,
      name: p.tpl_name,
      file: {
        takeSampleCycle: p.spl_cfg?.Time,
        takeSampleNum: p.spl_cfg?.Amount,
        // The sheet names the trigger as a source (object and bit length), as
        // the scope object takes it.
        triggerSource: Number(p.trig_cfg?.Source ?? 0) || 0,
        triggerEdge: p.trig_cfg?.Edge,
        triggerValue: p.trig_cfg?.Level,
        triggerUnit: typeof p.trig_cfg?.Unit === "string" ? p.trig_cfg.Unit : "",
        triggerOffset: p.trig_cfg?.Offset,
        compareType: p.trig_cfg?.Compare,
        useMask: !!Number(p.trig_cfg?.UseMask ?? 0),
        mask: p.trig_cfg?.Mask,
        selectedIds: Object.keys(p.ch_cfg ?? {})
          .sort()
          .map((k) => sourceOd(Number(p.ch_cfg[k]))),
      } as Record<string, unknown> & { selectedIds: number[] },
      own: false,
    })),
    ...Object.entries(collection ?? {}).map(([name, f]) => ({
      key: `own:${name}`,
      name,
      file: { selectedIds: [], ...f } as Record<string, unknown> & { selectedIds: number[] },
      own: true,
    })),
  ];
  const dropPreset = (name: string) => {
    const w = (store.getState().servCFG.waveCFGs ?? {}) as Record<string, unknown>;
    const coll = { ...((w.collection as Record<string, unknown>) ?? {}) };
    delete coll[name];
    dispatch(models.servCFG.actions.mergeCFG({ waveCFGs: { ...w, collection: coll } }));
  };

  // ---- channels

  const addSource = (ix: DatIX) => {
    if (form.sources.length >= maxChannels || form.sources.some((s2) => sourceOd(s2) === ix.index)) return;
    setForm({ ...form, sources: [...form.sources, sourceOfRow(ix)] });
  };
  const addMore = async () => {
    const od = parseInt(more.replace(/^0x/i, ""), 16);
    if (!Number.isFinite(od) || od <= 0) return;
    const rows = await datRows(no, [od], false);
    const ix = rows?.[0];
    if (!ix) return notifyError(t("scope.capture.channelRowsFailed"));
    setObjects((cur) => (cur.some((o) => o.index === ix.index) ? cur : [...cur, ix]));
    addSource(ix);
    setMore("");
  };
  const moveSource = (i: number, d: -1 | 1) => {
    const list = [...form.sources];
    const j = i + d;
    if (j < 0 || j >= list.length) return;
    [list[i], list[j]] = [list[j], list[i]];
    setForm({ ...form, sources: list });
  };

  // ---- drawing

  const statusText = t(`scope.status.${status}`);
  const collecting = status === "collecting";
  const maxPoints = mode === "continuous" ? windowSamples(form.period) : MAX_SHOT_SAMPLES;
  const sampleTime = ((form.samples * form.period * TICK_US) / 1000).toFixed(2);
  const tr = form.trigger;
  const trigUnits = levelUnits(trigRow, levelDeps);
  const setTr = (patch: Partial<SettingsForm["trigger"]>) => setForm({ ...form, trigger: { ...tr, ...patch } });

  return (
    <div className="wave-pro" data-testid="wave-pro" style={{ display: "flex", flexDirection: "column", height: "100%", gap: 8, padding: 8 }}>
      <Space wrap data-testid="wave-head">
        <Tabs
          activeKey={mode}
          onChange={(k) => setMode(k as Mode)}
          items={[
            { key: "trigger", label: <span data-testid="wave-mode-trigger">{t("scope.mode.trigger")}</span> },
            { key: "continuous", label: <span data-testid="wave-mode-continuous">{t("scope.mode.continuous")}</span> },
          ]}
        />
        <span data-testid="wave-status" data-status={status}>
          {t("scope.head.status")}
          {statusText}
        </span>
        {mode === "trigger" && (
          <>
            <span>{t("scope.head.captureCount")}</span>
            <InputNumber data-testid="wave-count" min={1} value={count} onChange={(v) => setCount(Number(v) || 1)} disabled={repeat} />
            <Checkbox
              data-testid="wave-repeat"
              checked={repeat}
              onChange={(e) => {
                setRepeat(e.target.checked);
                if (collecting) void SetTakeWave(no, e.target.checked ? -1 : 1).catch(() => undefined);
              }}
            >
              {t("scope.head.repeat")}
            </Checkbox>
            {collecting ? (
              <Button data-testid="wave-stop" danger onClick={stopTrigger}>
                {t("scope.action.stop")}
              </Button>
            ) : (
              <Button data-testid="wave-start" type="primary" onClick={startTrigger}>
                {t("scope.action.start")}
              </Button>
            )}
            <Button data-testid="wave-reread" onClick={reread} disabled={collecting}>
              {t("scope.head.reread")}
            </Button>
          </>
        )}
        {mode === "continuous" &&
          (collecting ? (
            <Button data-testid="wave-stop" danger onClick={stopContinuous}>
              {t("scope.action.stop")}
            </Button>
          ) : (
            <Button data-testid="wave-start" type="primary" onClick={startContinuous}>
              {t("scope.action.start")}
            </Button>
          ))}
        <Button data-testid="wave-import" onClick={importWave}>
          {t("scope.action.import")}
        </Button>
        <Dropdown
          menu={{
            items: [
              { key: "wave", label: <span data-testid="wave-export-file">{t("scope.file.exportTitle")}</span>, onClick: exportOne },
              { key: "png", label: <span data-testid="wave-export-png">{t("scope.shot.title")}</span>, onClick: screenshot },
            ],
          }}
        >
          <Button data-testid="wave-export" disabled={!shown}>
            {t("scope.action.export")}
          </Button>
        </Dropdown>
      </Space>

      <div style={{ display: "flex", flex: 1, gap: 8, minHeight: 0 }}>
        <div style={{ width: 300, overflow: "auto", display: "flex", flexDirection: "column", gap: 8 }} data-testid="wave-settings">
          <b>{t("scope.objects.common")}</b>
          <Space wrap>
            {objects.map((ix) => (
              <Tag.CheckableTag
                key={ix.index}
                data-testid={`wave-object-${ix.index.toString(16).toUpperCase()}`}
                checked={form.sources.some((s2) => sourceOd(s2) === ix.index)}
                onChange={(on) => (on ? addSource(ix) : setForm({ ...form, sources: form.sources.filter((s2) => sourceOd(s2) !== ix.index) }))}
              >
                {ix.ix_name}
              </Tag.CheckableTag>
            ))}
          </Space>
          <b>{t("scope.objects.optional")}</b>
          <Select
            data-testid="wave-optional"
            showSearch
            allowClear
            value={null}
            placeholder={t("scope.objects.optional")}
            optionFilterProp="label"
            onChange={(od) => {
              const ix = optional.find((o) => o.index === od);
              if (!ix) return;
              setObjects((cur) => (cur.some((o) => o.index === ix.index) ? cur : [...cur, ix]));
              addSource(ix);
            }}
            options={optional
              .filter((ix) => !form.sources.some((s2) => sourceOd(s2) === ix.index))
              .map((ix) => ({ value: ix.index, label: `0x${ix.index.toString(16).toUpperCase().padStart(6, "0")} ${ix.ix_name}` }))}
          />
          <b>{t("scope.objects.more")}</b>
          <Space.Compact>
            <Input data-testid="wave-more" value={more} placeholder="606C00" onChange={(e) => setMore(e.target.value)} onPressEnter={addMore} />
            <Button onClick={addMore}>+</Button>
          </Space.Compact>
          <b>{t("scope.objects.order")}</b>
          <div data-testid="wave-order">
            {chosenRows.map((ix, i) => (
              <div key={ix.index} style={{ display: "flex", justifyContent: "space-between" }}>
                <span>
                  CH{i + 1} {ix.ix_name} ({sourceBits(form.sources[i])})
                </span>
                <span>
                  <Button size="small" onClick={() => moveSource(i, -1)}>
                    ↑
                  </Button>
                  <Button size="small" onClick={() => moveSource(i, 1)}>
                    ↓
                  </Button>
                </span>
              </div>
            ))}
          </div>

          <b>{t("scope.trigger.title")}</b>
          <span>{t("scope.trigger.source")}</span>
          <Select
            data-testid="wave-trigger-source"
            value={tr.source || 0}
            onChange={(v) => setTr({ source: Number(v) })}
            options={[{ value: 0, label: t("scope.csv.none") }, ...objects.map((ix) => ({ value: sourceOfRow(ix), label: ix.ix_name }))]}
          />
          <span>{t("scope.trigger.type")}</span>
          <Radio.Group value={tr.edge} onChange={(e) => setTr({ edge: e.target.value as Edge })}>
            <Radio value={1}>{t("scope.trigger.rising")}</Radio>
            <Radio value={0}>{t("scope.trigger.falling")}</Radio>
            <Radio value={8}>{t("scope.trigger.both")}</Radio>
          </Radio.Group>
          <span>{t("scope.trigger.level")}</span>
          <Space.Compact>
            <InputNumber data-testid="wave-trigger-level" value={tr.level} onChange={(v) => setTr({ level: Number(v) || 0 })} />
            {trigUnits.length > 0 && (
              <Select
                data-testid="wave-trigger-unit"
                style={{ minWidth: 90 }}
                value={trigUnits.includes(tr.levelUnit) ? tr.levelUnit : trigUnits[0]}
                onChange={(u) => setTr({ levelUnit: String(u) })}
                options={trigUnits.map((u) => ({ value: u, label: isRawUnit(u) ? t("scope.csv.raw") : u }))}
              />
            )}
          </Space.Compact>
          <span>{t("scope.trigger.offset")}</span>
          <InputNumber value={tr.offset} min={-4096} max={4096} onChange={(v) => setTr({ offset: Number(v) || 0 })} />
          <span>{t("scope.trigger.compare")}</span>
          <Radio.Group value={tr.compare} onChange={(e) => setTr({ compare: e.target.value })}>
            <Radio value={0}>{t("scope.trigger.signed")}</Radio>
            <Radio value={1}>{t("scope.trigger.absolute")}</Radio>
          </Radio.Group>
          <Checkbox checked={tr.useMask} onChange={(e) => setTr({ useMask: e.target.checked })}>
            {t("scope.trigger.useMask")}
          </Checkbox>
          {tr.useMask && <Input value={`0x${(tr.mask >>> 0).toString(16).toUpperCase()}`} onChange={(e) => setTr({ mask: parseInt(e.target.value.replace(/^0x/i, ""), 16) || 0 })} />}

          <span>{t("scope.sample.period")}</span>
          <InputNumber data-testid="wave-period" min={1} max={1600} value={form.period} onChange={(v) => setForm({ ...form, period: Number(v) || 1 })} />
          <span>{t("scope.sample.points")}</span>
          <InputNumber data-testid="wave-samples" min={1} max={MAX_SHOT_SAMPLES} value={form.samples} onChange={(v) => setForm({ ...form, samples: Number(v) || 1 })} />
          <span>
            {t("scope.sample.time")}: {sampleTime} ms
          </span>
          <span>
            {t("scope.sample.maxPoints")}: {maxPoints}
          </span>
          <span data-testid="wave-range">
            {t("scope.sample.range")}: 1 – {maxPoints}
          </span>

          <Space wrap>
            <Button data-testid="wave-settings-import" onClick={importSettings}>
              {t("scope.action.import")}
            </Button>
            <Button data-testid="wave-settings-export" onClick={exportSettings}>
              {t("scope.settings.export")}
            </Button>
            <Button data-testid="wave-settings-keep" title={t("scope.settings.keepTip")} onClick={() => setKeeping("")}>
              {t("scope.settings.keep")}
            </Button>
          </Space>
          <b>{t("scope.settings.auto")}</b>
          <div data-testid="wave-presets">
            {presets.map((p) => (
              <div key={p.key} style={{ display: "flex", justifyContent: "space-between" }}>
                <a onClick={() => applyFile(p.file)}>{p.name}</a>
                {p.own && (
                  <Button size="small" danger onClick={() => dropPreset(p.name)}>
                    {t("scope.action.delete")}
                  </Button>
                )}
              </div>
            ))}
          </div>
        </div>

        <div ref={chartBox} style={{ flex: 1, minWidth: 0, display: "flex", flexDirection: "column" }} onDoubleClick={resetZoom}>
          {liveOn && live.current ? (
            <LiveChart
              live={{ ...live.current, colors: live.current.record.configs.map((c) => c.color) }}
              ticker={ticker}
              cursors={cursors}
              onCursors={setCursors}
            />
          ) : chart ? (
            <WaveChart
              x={chart.x}
              curves={chart.curves}
              start={chart.start}
              xInterval={chart.xInterval}
              cursors={cursors}
              stamp={0}
              onZoom={onZoom}
              onSelect={onSelectCurve}
              onCursors={setCursors}
            />
          ) : (
            <div style={{ flex: 1 }} />
          )}
          {chart && (
            <div data-testid="wave-axis" data-start={chart.start} data-interval={chart.xInterval} data-points={chart.samples} data-drawn={chart.x.length}>
              {chart.xInterval} ms/div · Δt {((cursors.x2 - cursors.x1) * chart.xInterval * 10).toFixed(3)} ms
            </div>
          )}
        </div>

        <div style={{ width: 260, overflow: "auto" }} data-testid="wave-list">
          <b>{t("scope.waves.history")}</b>
          <Space wrap>
            <Button size="small" data-testid="wave-list-import" onClick={importWave}>
              {t("scope.waves.import")}
            </Button>
            <Button size="small" data-testid="wave-rename" disabled={!shown} onClick={() => shown && setRenaming({ id: shown.id, name: shown.name })}>
              {t("scope.waves.rename")}
            </Button>
            <Button size="small" data-testid="wave-save-project" onClick={saveToProject}>
              {t("scope.waves.saveToProject")}
            </Button>
            <Button size="small" data-testid="wave-save-as" onClick={saveAs}>
              {t("scope.waves.saveAs")}
            </Button>
            <Button size="small" data-testid="wave-delete" danger onClick={remove}>
              {t("scope.action.delete")}
            </Button>
            <Button size="small" data-testid="wave-prev" onClick={() => step(-1)}>
              ←
            </Button>
            <Button size="small" data-testid="wave-next" onClick={() => step(1)}>
              →
            </Button>
          </Space>
          {listed.map((w) => (
            <div
              key={w.id}
              className="wave-item"
              data-testid="wave-item"
              data-id={w.id}
              data-type={w.type}
              data-selected={w.id === shownId}
              style={{ display: "flex", gap: 4, alignItems: "center", background: w.id === shownId ? "#e6f4ff" : undefined, cursor: "pointer" }}
            >
              <Checkbox
                checked={checked.includes(w.id)}
                onChange={(e) => setChecked((c) => (e.target.checked ? [...c, w.id] : c.filter((x) => x !== w.id)))}
              />
              <span className="wave-name" onClick={() => void choose(w)}>
                {w.name}
              </span>
              {isUnsaved(w) && <Tag color="orange">{t("scope.waves.unsaved")}</Tag>}
            </div>
          ))}
        </div>
      </div>

      <Modal open={!!renaming} title={t("scope.waves.rename")} onOk={rename} onCancel={() => setRenaming(null)}>
        <Input data-testid="wave-rename-input" value={renaming?.name ?? ""} onChange={(e) => setRenaming((r) => (r ? { ...r, name: e.target.value } : r))} />
      </Modal>
      <Modal open={keeping !== null} title={t("scope.settings.keepTitle")} onOk={keepPreset} onCancel={() => setKeeping(null)}>
        <p>{t("scope.settings.keepTip")}</p>
        <Input placeholder={t("scope.settings.name")} value={keeping ?? ""} onChange={(e) => setKeeping(e.target.value)} />
      </Modal>
    </div>
  );
}

function baseRecord(names: { name: string; ts: string }): WaveRecord {
  return {
    id: newId(),
    name: names.name,
    ts: names.ts,
    type: "collect",
    data: {},
    chs: [],
    chIxs: [],
    deps: {},
    configs: [],
    timeGap: 1,
    collectNum: 0,
    xInterval: 1,
    maxXInterval: 1,
    start: 0,
    timeScale: 1,
    timeOffset: 0,
    triggerSource: 0,
    triggerEdge: 0,
    triggerLevel: 0,
    triggerOffset: 0,
    sampleTimeName: "",
    mark: false,
    delete: false,
  };
}

