// The workspace's commands: saving, closing and quitting the project, restart,
// direction and enable, the device mismatch and missing-DAT dialogs, and the
// station renumbering the program reports.
import { Button, Descriptions, Modal, Progress, Space, Spin } from "antd";
import dayjs from "dayjs";
import { useCallback, useEffect, useRef, useState, type ReactElement } from "react";
import { useDispatch, useSelector } from "react-redux";
import {
  GetDatIXs,
  GetOdVal,
  GetOdsVal,
  IsDatExist,
  PkgDPJ,
  QuitApp,
  SetUARTDat,
  StopDPJ,
  StopUART,
} from "../../../binding/app";
import { intlFN } from "../../../app/lang";
import { useMcApp } from "../../../app/options";
import { emitFn, useFnEvent, type FnWord } from "../../../hooks/events";
import { BatchRead, type ReplyMap } from "../../../hooks/request_keys";
import { useWatch } from "../../../hooks/use_watch";
import { EventsOn } from "../../../runtime";
import { reboot } from "../../../services/drive";
import { checkReply, notifyError, notifySuccess, notifyWarning } from "../../../services/notify";
import { dtxODs, OD } from "../../../services/od";
import { clearIVs, resetServCFG, store, type RootState } from "../../../store";
import { servCFG } from "../../../store/models/serv_cfg";
import { reStartLoading, RunningTab } from "../../../store/models/small";
import { DatSelect } from "../../dat_select";
import { mismatch } from "./decisions";
import { clearEnableInputs, enableInputs, toggleDirection, toggleEnable, type EnableInput } from "./drive_steps";
import { replaceDTX } from "./project_edit";
import { isUnsaved } from "../../wave/record";

type Cfg = RootState["servCFG"];
const t = intlFN;

// An oscilloscope record captured and neither saved nor deleted.
export function hasUnsavedWave(waves: unknown[]): boolean {
  return waves.some(isUnsaved);
}

export function hasProject(c: Cfg): boolean {
  return (c.dtxs?.length ?? 0) > 0 || (c.simulated_devices?.length ?? 0) > 0;
}

function confirm(title: string, content?: string): Promise<boolean> {
  return new Promise((resolve) => {
    Modal.confirm({
      title,
      content,
      okText: t("fd.confirm"),
      cancelText: t("fd.cancel"),
      onOk: () => resolve(true),
      onCancel: () => resolve(false),
    });
  });
}

async function wavesChecked(): Promise<boolean> {
  if (!hasUnsavedWave(store.getState().waveCFG.waves)) return true;
  return confirm(t("frame.save.unsavedWaves"));
}

// Who asks for the save dialog: after it, the close or the quit goes on.
type SaveThen = "none" | "close" | "quit";

let quitHandler: (() => void) | null = null;

// The title bar's close button.
export function requestQuit(): void {
  if (quitHandler) {
    quitHandler();
    return;
  }
  // Without the workspace no project is open: quit at once.
  if (!hasProject(store.getState().servCFG)) QuitApp().catch(() => undefined);
  else void wavesChecked().then((go) => go && QuitApp().catch(() => undefined));
}

interface Mismatched {
  name: string;
  sn: string;
  dat: string;
}

export function FrameCommands(): ReactElement | null {
  const app = useMcApp();
  const dispatch = useDispatch();
  const cfg = useSelector((s: RootState) => s.servCFG);
  const blocked = useSelector((s: RootState) => s.blockMisMatch.block);
  const [saveThen, setSaveThen] = useState<SaveThen | null>(null);
  const [saving, setSaving] = useState<{ total: number; done: number } | null>(null);
  const [closing, setClosing] = useState(false);
  const [quitting, setQuitting] = useState(false);
  const [busy, setBusy] = useState<string | null>(null);
  const [dinInputs, setDinInputs] = useState<EnableInput[] | null>(null);
  const [mismatched, setMismatched] = useState<Mismatched | null>(null);
  const [chosenDat, setChosenDat] = useState("");
  const [missingDat, setMissingDat] = useState<string | null>(null);
  const batch = useRef(new BatchRead(true, () => setSaving((p) => (p ? { ...batch.current.progress } : p))));
  // Set by "取消" while the snapshot is read: that save writes nothing.
  const cancelled = useRef(false);
  const devNO = cfg.devNO ?? cfg.dtxs[0]?.no ?? null;

  const refresh = useCallback(async () => {
    await app.freshDevDpj();
  }, [app]);

  // Packs the configuration as it is; answers whether the program saved it.
  const pack = async (c: Cfg): Promise<boolean> => {
    const r = await PkgDPJ(JSON.stringify(c), false).catch(() => null);
    return checkReply(r) !== undefined;
  };

  const closeProject = async () => {
    setClosing(false);
    app.backToHomeMenu();
    await StopDPJ().catch(() => undefined);
    resetServCFG();
    dispatch(RunningTab.actions.reset());
    clearIVs();
    await refresh();
  };

  const quit = async () => {
    await StopDPJ().catch(() => undefined);
    await QuitApp().catch(() => undefined);
  };

  const afterSave = async (then: SaveThen) => {
    if (then === "close") await closeProject();
    if (then === "quit") await quit();
  };

  // "不储存": the configuration as it is.
  const saveWithout = async () => {
    const then = saveThen ?? "none";
    setSaveThen(null);
    await pack(store.getState().servCFG);
    await refresh();
    await afterSave(then);
  };

  // "储存": every row of the current device's DAT read into the snapshot.
  const saveWith = async () => {
    const then = saveThen ?? "none";
    const no = store.getState().servCFG.devNO ?? devNO;
    const base = store.getState().servCFG;
    let copy: Cfg = base;
    if (no !== null) {
      // An empty list asks for every row.
      const rows = await GetDatIXs(no, [], false).catch(() => null);
      const ods: number[] = rows?.ok && Array.isArray(rows.data) ? rows.data.map((r: { index: number }) => r.index) : [];
      if (ods.length) {
        setSaving({ total: ods.length, done: 0 });
        cancelled.current = false;
        const values: ReplyMap = await batch.current.pullValues([no], ods);
        if (cancelled.current) return;
        const snapshot: Record<string, unknown> = {};
        for (const [od, reply] of Object.entries(values)) if (reply && reply.ok) snapshot[od] = reply.data;
        copy = {
          ...base,
          ivs_records: { ...(base.ivs_records ?? {}), [String(no)]: snapshot },
          record_save_at: dayjs().format("YYYY-MM-DD HH:mm:ss"),
        };
      }
    }
    setSaving(null);
    setSaveThen(null);
    const r = await PkgDPJ(JSON.stringify(copy), false).catch(() => null);
    if (r?.ok) notifySuccess();
    else notifyError(t("fd.saveFailed"));
    await refresh();
    if (r?.ok) await afterSave(then);
  };

  const cancelSave = () => {
    if (saving) {
      cancelled.current = true;
      batch.current.stop();
      setSaving(null);
    }
    setSaveThen(null);
  };

  const onFn = useCallback(
    async (word: FnWord) => {
      const no = store.getState().servCFG.devNO ?? store.getState().servCFG.dtxs[0]?.no ?? null;
      switch (word) {
        case "save":
          if (await wavesChecked()) setSaveThen("none");
          return;
        case "save_as": {
          if (!(await wavesChecked())) return;
          const r = await PkgDPJ(JSON.stringify(store.getState().servCFG), true).catch(() => null);
          checkReply(r);
          await app.freshDevDpj();
          return;
        }
        case "close":
          if (await wavesChecked()) setClosing(true);
          return;
        case "restart":
          if (no === null) return;
          setBusy(t("frame.restart.running"));
          dispatch(reStartLoading.actions.set(true));
          try {
            await reboot(no);
            notifySuccess(t("frame.restart.ok"));
          } catch {
            notifyError(t("fd.restart.failed"));
          } finally {
            setBusy(null);
            dispatch(reStartLoading.actions.set(false));
          }
          emitFn("restart_ok");
          await GetOdsVal([no], [...dtxODs], false).catch(() => null);
          return;
        case "direct":
          if (no !== null) await toggleDirection(no);
          return;
        case "start": {
          if (no === null) return;
          const held = await enableInputs(no);
          if (held.length) setDinInputs(held);
          else await toggleEnable(no);
          return;
        }
      }
    },
    [app, dispatch],
  );
  useFnEvent(onFn);

  useEffect(() => {
    quitHandler = () => {
      void (async () => {
        if (!(await wavesChecked())) return;
        if (!hasProject(store.getState().servCFG)) await QuitApp().catch(() => undefined);
        else setQuitting(true);
      })();
    };
    return () => {
      quitHandler = null;
    };
  }, []);

  // The program renumbered a drive: its project entry follows.
  useEffect(
    () =>
      EventsOn("event:uart:no_change", (id: number, station: number) => {
        const c = store.getState().servCFG;
        const i = c.dtxs.findIndex((d) => d.no === id);
        if (i < 0) {
          notifyError(t("frame.station.updateFailed"));
          return;
        }
        notifyWarning(t("frame.station.updated", { no: station }));
        const dtxs = c.dtxs.map((d, k) => (k === i ? { ...d, mc_no: station } : d));
        dispatch(servCFG.actions.mergeCFG({ dtxs }));
      }),
    [dispatch],
  );

  // The first device's DAT must exist.
  const firstDat: string = cfg.dtxs[0]?.dat_name ?? cfg.dtxs[0]?.dat ?? "";
  useEffect(() => {
    if (!firstDat) return;
    let gone = false;
    IsDatExist(firstDat)
      .then((r) => {
        if (!gone && r?.ok && r.data === false) setMissingDat(firstDat);
      })
      .catch(() => undefined);
    return () => {
      gone = true;
    };
  }, [firstDat]);

  const applyDatToAll = async () => {
    const dat = chosenDat;
    if (!dat) {
      notifyWarning(t("frame.mismatch.chooseDat"));
      return;
    }
    const map: Record<number, { dat_name: string; mc_no: number }> = {};
    for (const d of store.getState().servCFG.dtxs) map[d.no] = { dat_name: dat, mc_no: d.mc_no ?? d.no };
    const r = await SetUARTDat(map).catch(() => null);
    if (r?.ok) {
      const dtxs = store.getState().servCFG.dtxs.map((d) => ({ ...d, dat_name: dat }));
      dispatch(servCFG.actions.mergeCFG({ dtxs }));
      setMissingDat(null);
      notifySuccess(t("frame.dat.updated"));
      app.reload();
    } else {
      notifyError(t("frame.dat.updateFailed"));
    }
  };

  // The connected drive against the project's first device.
  const connected = hasProject(cfg) && !!cfg.conn && Object.keys(cfg.conn).length > 0;
  const watching = connected && !blocked && devNO !== null;
  const ids = useWatch("dev_ixs_cfg", watching ? [devNO] : [], [OD.deviceName, OD.hardwareSerial]);
  const liveName = ids[OD.deviceName]?.ok ? ids[OD.deviceName]?.data : undefined;
  const liveSn = ids[OD.hardwareSerial]?.ok ? ids[OD.hardwareSerial]?.data : undefined;
  useEffect(() => {
    if (!watching || devNO === null) return;
    const first = store.getState().servCFG.dtxs[0];
    if (!mismatch(first, liveName, liveSn)) return;
    const timer = setTimeout(async () => {
      const name = await GetOdVal(devNO, OD.deviceName).catch(() => null);
      const sn = await GetOdVal(devNO, OD.hardwareSerial).catch(() => null);
      if (store.getState().blockMisMatch.block) return;
      const now = store.getState().servCFG.dtxs[0];
      if (name?.ok && sn?.ok && mismatch(now, name.data, sn.data)) {
        setChosenDat("");
        setMismatched({ name: String(name.data), sn: String(sn.data), dat: "" });
      }
    }, 1000);
    return () => clearTimeout(timer);
  }, [watching, devNO, liveName, liveSn]);

  const disconnect = async () => {
    setMismatched(null);
    await StopUART(store.getState().servCFG.dtxs.map((d) => d.no)).catch(() => null);
  };

  const replace = async () => {
    if (!mismatched || devNO === null) return;
    const ok = await confirm(t("frame.mismatch.replaceTitle"), t("frame.mismatch.replaceWarn"));
    if (!ok) return;
    const version = await GetOdVal(devNO, OD.softwareVersion).catch(() => null);
    const mach = await GetOdVal(devNO, OD.machineType).catch(() => null);
    const sc = await GetOdVal(devNO, OD.firmwareId).catch(() => null);
    if (!chosenDat) {
      notifyWarning(t("frame.mismatch.chooseDat"));
      return;
    }
    const first = store.getState().servCFG.dtxs[0];
    if (chosenDat !== (first?.dat_name ?? "")) {
      const r = await SetUARTDat({ [devNO]: { dat_name: chosenDat, mc_no: first?.mc_no ?? devNO } }).catch(() => null);
      if (!r?.ok) {
        notifyError(t("frame.mismatch.datFailed"));
        return;
      }
    }
    replaceDTX(dispatch, devNO, {
      name: mismatched.name,
      sn: mismatched.sn,
      version: version?.ok ? version.data : undefined,
      mach: mach?.ok ? mach.data : undefined,
      sc: sc?.ok ? sc.data : undefined,
      dat_name: chosenDat,
    });
    dispatch(RunningTab.actions.reset());
    setMismatched(null);
  };

  const first = cfg.dtxs[0];
  const projectName = String((app.devDpj as { name?: string } | null)?.name ?? "") || t("start.close.unnamed");

  return (
    <>
      {busy && <Spin fullscreen tip={busy} data-testid="frame-busy" />}

      <Modal
        open={saveThen !== null}
        title={t("frame.save.title")}
        closable={false}
        maskClosable={false}
        onCancel={cancelSave}
        footer={[
          <Button key="c" data-testid="save-cancel" onClick={cancelSave}>
            {t("fd.cancel")}
          </Button>,
          <Button key="n" data-testid="save-skip" disabled={!!saving} onClick={saveWithout}>
            {t("frame.save.skip")}
          </Button>,
          <Button key="s" type="primary" data-testid="save-store" loading={!!saving} onClick={saveWith}>
            {t("frame.save.store")}
          </Button>,
        ]}
      >
        <p>{t("frame.save.text")}</p>
        {saving && (
          <div data-testid="save-progress">
            {t("fd.saving")}
            <Progress percent={saving.total ? Math.floor((100 * saving.done) / saving.total) : 0} />
          </div>
        )}
      </Modal>

      <Modal
        open={closing}
        title={t("start.close.title")}
        onCancel={() => setClosing(false)}
        footer={[
          <Button key="c" onClick={() => setClosing(false)}>
            {t("start.close.cancel")}
          </Button>,
          <Button key="d" danger data-testid="close-direct" onClick={closeProject}>
            {t("start.close.direct")}
          </Button>,
          <Button
            key="s"
            type="primary"
            data-testid="close-save"
            onClick={() => {
              setClosing(false);
              setSaveThen("close");
            }}
          >
            {t("start.close.save")}
          </Button>,
        ]}
      >
        <p>{t("start.close.ask", { name: projectName })}</p>
        <p style={{ color: "#cf1322" }}>
          {t("start.close.risk")}: {t("start.close.riskText")}
        </p>
      </Modal>

      <Modal
        open={quitting}
        title={t("start.close.title")}
        onCancel={() => setQuitting(false)}
        footer={[
          <Button key="c" onClick={() => setQuitting(false)}>
            {t("start.close.cancel")}
          </Button>,
          <Button key="d" danger data-testid="quit-direct" onClick={quit}>
            {t("frame.quit.direct")}
          </Button>,
          <Button
            key="s"
            type="primary"
            data-testid="quit-save"
            onClick={() => {
              setQuitting(false);
              setSaveThen("quit");
            }}
          >
            {t("frame.quit.save")}
          </Button>,
        ]}
      >
        <p>{t("start.close.ask", { name: projectName })}</p>
        <p style={{ color: "#cf1322" }}>
          {t("fd.risk")}: {t("frame.quit.riskText")}
        </p>
      </Modal>

      <Modal
        open={dinInputs !== null}
        title={t("frame.enable.notice")}
        onCancel={() => setDinInputs(null)}
        footer={[
          <Button key="c" onClick={() => setDinInputs(null)}>
            {t("fd.close")}
          </Button>,
          <Button
            key="x"
            type="primary"
            danger
            data-testid="din-clear"
            onClick={async () => {
              const list = dinInputs ?? [];
              setDinInputs(null);
              if (devNO !== null && (await clearEnableInputs(devNO, list))) await toggleEnable(devNO);
            }}
          >
            {t("frame.enable.dinClear")}
          </Button>,
        ]}
      >
        <div data-testid="din-list">
          <p>{t("frame.enable.dinConfigured", { inputs: (dinInputs ?? []).map((i) => i.name).join("、") })}</p>
          <p>{t("frame.enable.dinNoButton")}</p>
          <p style={{ color: "#cf1322" }}>
            {t("frame.enable.notice")}: {t("frame.enable.dinWarn")}
          </p>
        </div>
      </Modal>

      <Modal
        open={mismatched !== null}
        title={t("fd.mismatch.title")}
        closable={false}
        maskClosable={false}
        footer={[
          <Button key="c" data-testid="mismatch-cancel" onClick={disconnect}>
            {t("fd.cancel")}
          </Button>,
          <Button key="r" type="primary" data-testid="mismatch-replace" onClick={replace}>
            {t("frame.mismatch.replace")}
          </Button>,
        ]}
      >
        <p data-testid="mismatch-text">{t("frame.mismatch.text")}</p>
        <Space direction="vertical" style={{ width: "100%" }}>
          <Descriptions size="small" column={1} title={t("frame.mismatch.last")} bordered>
            <Descriptions.Item label={t("fd.model")}>{first?.name ?? ""}</Descriptions.Item>
            <Descriptions.Item label={t("fd.sn")}>{first?.sn ?? ""}</Descriptions.Item>
            <Descriptions.Item label={t("fd.dat")}>{first?.dat_name ?? ""}</Descriptions.Item>
          </Descriptions>
          <Descriptions size="small" column={1} title={t("frame.mismatch.current")} bordered>
            <Descriptions.Item label={t("fd.model")}>{mismatched?.name ?? ""}</Descriptions.Item>
            <Descriptions.Item label={t("fd.sn")}>{mismatched?.sn ?? ""}</Descriptions.Item>
            <Descriptions.Item label={t("fd.dat")}>
              {mismatched && (
                <DatSelect name={mismatched.name} value={chosenDat || null} onChange={setChosenDat} style={{ width: 220 }} />
              )}
            </Descriptions.Item>
          </Descriptions>
        </Space>
      </Modal>

      <Modal
        open={missingDat !== null}
        title={t("fd.dat")}
        closable={false}
        maskClosable={false}
        footer={[
          <Button key="ok" type="primary" onClick={applyDatToAll}>
            {t("fd.confirm")}
          </Button>,
        ]}
      >
        <p>{t("frame.dat.missing", { dat: missingDat ?? "" })}</p>
        <DatSelect name={first?.name ?? ""} value={chosenDat || null} onChange={setChosenDat} style={{ width: 260 }} />
      </Modal>
    </>
  );
}

