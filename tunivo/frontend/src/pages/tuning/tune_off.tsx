// The offline tuning wizard: the tuning settings, the run range and the
// drive's enable, then the run between the limits until the drive reports
// its result.
import { Button, Card, Checkbox, Modal, Space, Steps, Table, Typography } from "antd";
import { useEffect, useRef, useState } from "react";
import { useDispatch, useSelector } from "react-redux";
import { intlFN } from "../../app/lang";
import { setIxTabCloseFN } from "../../app/tab_close";
import { TabKeyContext, useTabState } from "../../hooks/use_tab_state";
import { useWatch } from "../../hooks/use_watch";
import { saveMcCtl, TimedPoller } from "../../services/drive";
import { notifyError } from "../../services/notify";
import type { RootState } from "../../store";
import { turnOffCFG } from "../../store/models/small";
import { closeTabs } from "../navi/workspace/tab_actions";
import { refreshValues } from "../params/refresh";
import { useScreenProps } from "../params/screen_props";
import type { TabScreenProps } from "../tab_screen";
import {
  checked,
  confirmModeChange,
  disable,
  ENABLE_WORD,
  enableByControlWord,
  isOn,
  POSITION_MODE,
  readNum,
  RELEASE_WORD,
  REVERSAL_RUN,
  RUN_WORD,
  selfCheckPasses,
  showReply,
  switchedOn,
  TOD,
  write,
} from "./drive_ops";
import { AdvancedParams } from "./advanced";
import { JogPanel, useJog, useJogSettings } from "./jog_panel";
import { notchCleaned } from "./motion";
import { OdField, useRows } from "./od_field";
import { useSelfCheck } from "./self_check";
import { GainMode, GainRows, LoadType, Performance, RESULT_ROWS, Stiffness, StiffnessLevel, writeBit } from "./tune_parts";
import { reversalCheck } from "./try_position";

export const TUNE_OFF_ODS = [
  TOD.loadType,
  TOD.tuneCmd,
  TOD.tuneFlags,
  TOD.stiffOpts,
  TOD.stiffness,
  TOD.stiffFine,
  TOD.tuneOpts,
  TOD.tunedInertia,
  TOD.inertia,
  TOD.selfTest,
  TOD.gainMode,
  ...RESULT_ROWS.map((r) => r.od),
  TOD.notch1,
  TOD.notch1Freq,
  TOD.notch2,
  TOD.notch2Freq,
  TOD.statusWord,
  TOD.opMode,
  TOD.speed,
  TOD.acc,
  TOD.dec,
  TOD.controlWord,
  TOD.end,
  TOD.start,
  TOD.pause,
  TOD.incPerRev,
  TOD.motorLoad,
  TOD.driveLoad,
];
const JOG_ROWS = [TOD.shownPosition, TOD.target, TOD.unitMode, TOD.pulsePerRev, TOD.position];
const FAIL_RECHECK_MS = 2000;
const LINK_GONE = new Set([
  "NG_OFFLINE",
  "DISCONNECTED",
  "The handle is invalid.",
  "Access is denied",
  "Port has been closed: The I/O operation has been aborted because of either a thread exit or an application request.",
]);

// Failures are shown and the clean-up goes on.
async function notchCleanUp(no: number): Promise<void> {
  const t = intlFN;
  const c1 = await readNum(no, TOD.notch1);
  if (c1 === null) notifyError(t("tuning.notch.filter1Failed"));
  const f1 = await readNum(no, TOD.notch1Freq);
  if (f1 === null) notifyError(t("tuning.notch.freq1Failed"));
  const c2 = await readNum(no, TOD.notch2);
  if (c2 === null) notifyError(t("tuning.notch.filter2Failed"));
  const f2 = await readNum(no, TOD.notch2Freq);
  if (f2 === null) notifyError(t("tuning.notch.freq2Failed"));
  if (c1 !== null && f1 !== null) await write(no, TOD.notch1, notchCleaned(c1, f1));
  if (c2 !== null && f2 !== null) await write(no, TOD.notch2, notchCleaned(c2, f2));
}

function ask(content: string, okText?: string, cancelText?: string): Promise<boolean> {
  const t = intlFN;
  return new Promise((resolve) =>
    Modal.confirm({
      title: t("tuning.screen.tuneOff"),
      content,
      okText: okText ?? t("tuning.action.ok"),
      cancelText: cancelText ?? t("tuning.action.cancel"),
      onOk: () => resolve(true),
      onCancel: () => resolve(false),
    }),
  );
}

// May the tab close? The link gone or the objects missing: at once.
export async function tuneOffCloseCheck(no: number, step: number, succeeded: boolean, hasObjects: boolean): Promise<boolean> {
  const t = intlFN;
  if (!hasObjects) return true;
  const { GetOdVal } = await import("../../binding/app");
  const r = await GetOdVal(no, TOD.statusWord).catch(() => null);
  if (!r || !r.ok) return !!r && typeof r.data === "string" && LINK_GONE.has(r.data);
  const sts = Number(r.data);
  if (step > 0 && (sts & 2) !== 0) {
    if (!(await ask(t("tuning.off.releaseAsk")))) return false;
    const w = await write(no, TOD.controlWord, RELEASE_WORD);
    if (!w.ok) {
      notifyError(t("tuning.off.releaseFailed"));
      return false;
    }
    await notchCleanUp(no);
  }
  const cmd = await readNum(no, TOD.tuneCmd);
  if (cmd !== null && cmd !== 0) {
    if (!(await ask(t("tuning.off.endAsk")))) return false;
    await write(no, TOD.tuneCmd, 0);
  }
  if (succeeded && (await ask(t("tuning.off.storeAsk"), t("tuning.action.save"), t("tuning.action.noSave")))) {
    await saveMcCtl(no).catch((e: Error) => notifyError(e?.message || t("common.fetchFailed")));
  }
  return true;
}

type RunState = "idle" | "running" | "succeeded" | "failed";

function TuneOffScreen({ no, tabKey }: { no: number; tabKey: string }) {
  const t = intlFN;
  const dispatch = useDispatch();
  const step = useSelector((s: RootState) => s.turnOffCFG.currentStep);
  const setStep = (n: number) => dispatch(turnOffCFG.actions.setStep(n));
  const vals = useWatch("tune_off", [no], TUNE_OFF_ODS, { immediate: false, w: 50 });
  const { rows, env } = useRows(no, [...TUNE_OFF_ODS, ...JOG_ROWS]);
  const num = (od: number) => {
    const r = vals[String(od)];
    return r?.ok && typeof r.data === "number" ? r.data : null;
  };
  useEffect(() => {
    refreshValues(no, TUNE_OFF_ODS).catch(() => undefined);
  }, [no]);
  const sts = num(TOD.statusWord);
  const mode = num(TOD.opMode);
  const [failed, setFailed] = useTabState("tune_off", false);
  const [succeeded, setSucceeded] = useTabState("autoTuneFlag", false);
  const [time, setTime] = useTabState<[number, number]>("tune_off_time", [0, 0]);
  const [before, setBefore] = useTabState<Record<number, number | null>>("tune_off_vals", {});
  const [tip, setTip] = useTabState("not_show_work_mode_tip", false);
  const [settings, setSettings] = useJogSettings("jog2");
  const settingsRef = useRef(settings);
  settingsRef.current = settings;
  const run: RunState = step < 2 ? "idle" : succeeded ? "succeeded" : failed ? "failed" : "running";

  // The self-test runs after enabling: 0x3060:24 bit 3 until it is over.
  const [selfTestOver, setSelfTestOver] = useState(false);
  useEffect(() => {
    if (!switchedOn(sts)) {
      setSelfTestOver(false);
      return;
    }
    const p = new TimedPoller();
    p.poll(no, TOD.selfTest, (v) => (Number(v) & 8) === 0, { showTimeoutErr: false }).then((ok) => ok && setSelfTestOver(true));
    return () => p.clear();
  }, [no, switchedOn(sts)]); // eslint-disable-line react-hooks/exhaustive-deps

  const enableWizard = async () => {
    await disable(no).catch(() => undefined);
    const w = await write(no, TOD.opMode, POSITION_MODE);
    if (!w.ok) return showReply(w, t("tuning.mode.setFailed"));
    if (await enableByControlWord(no)) await write(no, TOD.tuneCmd, 1);
  };
  // The wizard enables the drive on its second step; the check belongs there
  // (a finished run clears 0x3060:02, which is no fault).
  const selfCheckOk = useSelfCheck(no, isOn(sts) && step === 1, "offline_params_self_check", [TOD.opMode, TOD.controlWord, TOD.tuneCmd], (m, c, x) => selfCheckPasses(m, c, x), t("tuning.screen.tuneOff"), enableWizard);
  const { jog, busy } = useJog(no, rows, env, () => settingsRef.current, isOn(sts) && selfCheckOk);

  const toggleEnable = () =>
    checked(no, async (c) => {
      if (c.enabled) {
        await disable(no);
        await write(no, TOD.tuneCmd, 0);
        return;
      }
      if (mode !== POSITION_MODE && !tip) {
        const label = rows[TOD.opMode]?.ux?.data?.find((e) => Number(e.key) === mode)?.opt_cfg?.[""] ?? "";
        const a = await confirmModeChange(mode, label, true);
        if (!a) return;
        setTip(a.noConfirm);
      }
      const w = await write(no, TOD.opMode, POSITION_MODE);
      if (!w.ok) return showReply(w, t("tuning.mode.setFailed"));
      if (await enableByControlWord(no)) await write(no, TOD.tuneCmd, 1);
      await refreshValues(no, [TOD.statusWord, TOD.controlWord, TOD.tuneCmd]);
    });

  const start = async () => {
    if (!(await ask(t("tuning.off.startAsk"), t("tuning.action.start"), t("tuning.action.cancel")))) return;
    await readNum(no, TOD.tuneFlags);
    await readNum(no, TOD.tuneCmd);
    const o = await readNum(no, TOD.tuneOpts);
    if (o === null) notifyError(t("tuning.off.inertiaReadFailed"));
    else if (!(await write(no, TOD.tuneOpts, o | 0x40)).ok) notifyError(t("tuning.off.bit6Failed"));
    if (!(await write(no, TOD.reversal, REVERSAL_RUN)).ok) notifyError(t("tuning.off.reversalFailed"));
    const w = await write(no, TOD.controlWord, RUN_WORD);
    if (!w.ok) return showReply(w);
    const kept: Record<number, number | null> = {};
    for (const r of RESULT_ROWS) kept[r.od] = num(r.od);
    setBefore(kept);
    setFailed(false);
    setSucceeded(false);
    setTime([Date.now(), 0]);
    setStep(2);
  };

  // The result: success at once, failure only when it still reads so 2 s later.
  const cmd = num(TOD.tuneCmd);
  const flags = num(TOD.tuneFlags);
  useEffect(() => {
    if (run !== "running" || cmd === null || flags === null) return;
    if (cmd === 0 && (flags & 1) === 1) {
      setSucceeded(true);
      setTime(([s]) => [s, Math.ceil((Date.now() - s) / 1000)]);
      return;
    }
    if (cmd !== 0) return;
    const timer = setTimeout(async () => {
      const c = await readNum(no, TOD.tuneCmd);
      const f = await readNum(no, TOD.tuneFlags);
      if (c === 0 && f !== null && (f & 1) === 0) setFailed(true);
    }, FAIL_RECHECK_MS);
    return () => clearTimeout(timer);
  }, [run, cmd, flags]); // eslint-disable-line react-hooks/exhaustive-deps

  const hasObjects = !!rows[TOD.statusWord] && !!rows[TOD.tuneCmd];
  const closeRef = useRef({ step, succeeded, hasObjects });
  closeRef.current = { step, succeeded, hasObjects };
  useEffect(() => {
    setIxTabCloseFN(tabKey, "tune_off", () => tuneOffCloseCheck(no, closeRef.current.step, closeRef.current.succeeded, closeRef.current.hasObjects));
  }, [tabKey, no]);

  const emergencyStop = async () => {
    const c = await readNum(no, TOD.controlWord);
    if (c === null) return notifyError(t("common.fetchFailed"));
    const w = await write(no, TOD.controlWord, c & ~4);
    if (!w.ok) showReply(w);
  };
  const stopTuning = async () => {
    const a = await write(no, TOD.controlWord, ENABLE_WORD);
    const b = await write(no, TOD.tuneCmd, 0);
    if (a.ok && b.ok) setFailed(true);
    else showReply(a.ok ? b : a);
  };
  const retune = async (afterFailure: boolean) => {
    if (!(await ask(t(afterFailure ? "tuning.off.releaseAskAfterFailure" : "tuning.off.releaseAsk")))) return;
    await write(no, TOD.controlWord, RELEASE_WORD);
    setFailed(false);
    setSucceeded(false);
    setStep(0);
  };
  const finish = async () => {
    const save = await ask(t("tuning.off.storeAsk"), t("tuning.action.save"), t("tuning.action.noSave"));
    await write(no, TOD.controlWord, RELEASE_WORD);
    await notchCleanUp(no);
    if (save) await saveMcCtl(no).catch((e: Error) => notifyError(e?.message || t("common.fetchFailed")));
    setSucceeded(false);
    setStep(0);
    // Answered already: the close check must not ask again before the
    // screen has drawn the new state.
    closeRef.current = { ...closeRef.current, step: 0, succeeded: false };
    await closeTabs(tabKey, "self").catch(() => undefined);
  };

  const startTip = !switchedOn(sts) ? t("tuning.enable.needEnable") : !selfTestOver || !selfCheckOk ? t("tuning.enable.waitSelfCheck") : "";
  const field = (od: number, label: string, testId?: string) => <OdField no={no} od={od} label={label} rows={rows} env={env} testId={testId} onFocus={() => void reversalCheck(no)} />;

  return (
    <div data-testid="tune-off" style={{ padding: 12 }}>
      <Steps size="small" current={step} items={[{ title: t("tuning.off.stepConfig") }, { title: t("tuning.off.stepRunWay") }, { title: t("tuning.action.startTuning") }]} />
      {step === 0 && (
        <Card size="small" style={{ marginTop: 8 }}>
          <Space direction="vertical">
            <LoadType no={no} num={num} />
            <Typography.Text strong>{t("tuning.stiffness.settings")}</Typography.Text>
            <Space>
              {field(TOD.stiffness, t("tuning.stiffness.value"))}
              <Checkbox checked={((num(TOD.stiffOpts) ?? 0) & 8) !== 0} onChange={(e) => writeBit(no, TOD.stiffOpts, 3, e.target.checked)}>
                {t("tuning.stiffness.level.0")}
              </Checkbox>
            </Space>
            <StiffnessLevel no={no} num={num} defaultLabel="tuning.stiffness.level.0" />
            <Typography.Text strong>{t("tuning.inertia.settings")}</Typography.Text>
            {field(TOD.inertia, t("tuning.inertia.preset"))}
            <Checkbox checked={((num(TOD.tuneOpts) ?? 1) & 1) === 0} onChange={(e) => writeBit(no, TOD.tuneOpts, 0, !e.target.checked)}>
              {t("tuning.inertia.noTune")}
            </Checkbox>
            <GainMode no={no} num={num} />
            <Button type="primary" data-testid="tune-off-next" onClick={() => setStep(1)}>
              {t("tuning.off.next")}
            </Button>
          </Space>
        </Card>
      )}
      {step === 1 && (
        <Card size="small" style={{ marginTop: 8 }}>
          <Space direction="vertical">
            <Space>
              {t("tuning.off.driveEnable")}
              <Button size="small" data-testid="tune-off-enable" onClick={toggleEnable} disabled={busy}>
                {t(isOn(sts) ? "tuning.enable.off" : "tuning.enable.on")}
              </Button>
            </Space>
            <Typography.Text strong>{t("tuning.off.range")}</Typography.Text>
            {field(TOD.start, t("tuning.try.start"), "off-start")}
            {field(TOD.end, t("tuning.try.end"), "off-end")}
            <JogPanel jog={jog} settings={settings} onSettings={setSettings} enabled={isOn(sts)} switchedOn={switchedOn(sts)} selfCheckOk={selfCheckOk} onEnable={toggleEnable} showEnable={false} />
            <Typography.Text strong>{t("tuning.off.stepRunWay")}</Typography.Text>
            {field(TOD.speed, t("tuning.off.speed"))}
            {field(TOD.acc, t("tuning.off.acc"))}
            {field(TOD.dec, t("tuning.off.dec"))}
            {field(TOD.pause, t("tuning.try.pause"))}
            <Space>
              <Button onClick={() => setStep(0)}>{t("tuning.off.prev")}</Button>
              <Button type="primary" data-testid="tune-off-start" disabled={!!startTip || busy} title={startTip} onClick={start}>
                {t("tuning.action.startTuning")}
              </Button>
            </Space>
          </Space>
        </Card>
      )}
      {step === 2 && (
        <Card size="small" style={{ marginTop: 8 }}>
          <Space direction="vertical">
            <Typography.Text data-testid="tune-off-state" data-state={run}>
              {run === "running" ? t("tuning.off.running") : run === "succeeded" ? t("tuning.off.succeeded", { seconds: time[1] }) : t("tuning.off.failed")}
            </Typography.Text>
            {run === "running" && (
              <Space>
                <Button danger data-testid="tune-off-estop" onClick={emergencyStop}>
                  {t("tuning.off.emergencyStop")}
                </Button>
                <Button data-testid="tune-off-stop" onClick={stopTuning}>
                  {t("tuning.off.stopTuning")}
                </Button>
              </Space>
            )}
            {run === "succeeded" && (
              <Space>
                <Button data-testid="tune-off-retune" onClick={() => retune(false)}>
                  {t("tuning.off.retune")}
                </Button>
                <Button type="primary" data-testid="tune-off-finish" onClick={finish}>
                  {t("tuning.action.finish")}
                </Button>
              </Space>
            )}
            {run === "failed" && (
              <Space>
                <Button data-testid="tune-off-retune" onClick={() => retune(true)}>
                  {t("tuning.off.retune")}
                </Button>
                <Button onClick={toggleEnable}>{t(isOn(sts) ? "tuning.enable.off" : "tuning.enable.on")}</Button>
              </Space>
            )}
            <GainMode no={no} num={num} />
            <Table
              size="small"
              pagination={false}
              title={() => t("tuning.compare.title")}
              rowKey="od"
              dataSource={RESULT_ROWS.filter((r) => rows[r.od])}
              columns={[
                { key: "i", title: t("tuning.compare.index"), render: (_: unknown, r) => `0x${r.od.toString(16).toUpperCase()}` },
                { key: "o", title: t("tuning.compare.object"), render: (_: unknown, r) => t(r.label) },
                { key: "b", title: t("tuning.compare.before"), render: (_: unknown, r) => before[r.od] ?? "-" },
                { key: "a", title: t("tuning.compare.after"), render: (_: unknown, r) => num(r.od) ?? "-" },
                { key: "u", title: t("tuning.compare.unit"), render: () => "" },
              ]}
            />
            <Stiffness no={no} num={num} rows={rows} />
            <GainRows num={num} rows={rows} env={env} />
            <Performance num={num} />
            <Button size="small" onClick={async () => void (await write(no, TOD.controlWord, ((sts ?? 0) & (1 << 12)) === 0 ? RUN_WORD : ENABLE_WORD))}>
              {t(((sts ?? 0) & (1 << 12)) === 0 ? "tuning.action.run" : "tuning.action.stop")}
            </Button>
          </Space>
        </Card>
      )}
      <div style={{ marginTop: 8 }}>
        <AdvancedParams no={no} watchKey="tune_off_adv" />
      </div>
    </div>
  );
}

export default function TuneOff(props: Partial<TabScreenProps>) {
  const sp = useScreenProps(props, "tune_off");
  return (
    <TabKeyContext.Provider value={sp.tabKey}>
      <TuneOffScreen no={sp.no} tabKey={sp.tabKey} />
    </TabKeyContext.Provider>
  );
}
