// The position trial run: the two limits, the move parameters, the run
// between the limits, the jog and the preview of one stroke.
import { Button, Card, Checkbox, Collapse, Modal, Space, Typography } from "antd";
import { useEffect, useRef, useState } from "react";
import { intlFN } from "../../app/lang";
import { TabKeyContext, useTabState } from "../../hooks/use_tab_state";
import { useWatch } from "../../hooks/use_watch";
import { GetDatCFG } from "../../binding/app";
import { notifyError } from "../../services/notify";
import { refreshValues } from "../params/refresh";
import { useScreenProps } from "../params/screen_props";
import type { TabScreenProps } from "../tab_screen";
import {
  checked,
  confirmModeChange,
  disable,
  enableByControlWord,
  isOn,
  POSITION_MODE,
  readNum,
  RUN_WORD,
  REVERSAL_RUN,
  selfCheckPasses,
  showReply,
  switchedOn,
  TOD,
  write,
  writeInOrder,
} from "./drive_ops";
import { JogPanel, useJog, useJogSettings } from "./jog_panel";
import { Preview } from "./preview";
import { OdField, useRows } from "./od_field";
import { useSelfCheck } from "./self_check";

export const WATCH_ODS = [TOD.end, TOD.start, TOD.reversal, TOD.controlWord, TOD.statusWord, TOD.position, TOD.incPerRev, TOD.opMode];
const ROW_ODS = [
  ...WATCH_ODS,
  TOD.speed,
  TOD.acc,
  TOD.dec,
  TOD.pause,
  TOD.currentLimit,
  TOD.shownPosition,
  TOD.target,
  TOD.unitMode,
  TOD.pulsePerRev,
];

// Tips the user chose not to see again, while the page lives.
export const hideModal = new Set<string>();
const RISK_TIP = "try_p_risk";

function RiskTip({ onDone }: { onDone(): void }) {
  const t = intlFN;
  const [noMore, setNoMore] = useState(false);
  return (
    <Modal
      open
      title={t("tuning.mode.riskTitle")}
      closable={false}
      maskClosable={false}
      footer={
        <Button
          type="primary"
          data-testid="risk-confirm"
          onClick={() => {
            if (noMore) hideModal.add(RISK_TIP);
            onDone();
          }}
        >
          {t("tuning.action.confirm")}
        </Button>
      }
    >
      <div data-testid="risk-tip">
        <Typography.Paragraph type="danger">{t("tuning.risk.danger")}</Typography.Paragraph>
        <Typography.Title level={5}>{t("tuning.risk.attention")}</Typography.Title>
        <Typography.Paragraph>{t("tuning.risk.motion")}</Typography.Paragraph>
        <Typography.Paragraph>{t("tuning.risk.unknown")}</Typography.Paragraph>
        <Typography.Title level={5}>{t("tuning.risk.other")}</Typography.Title>
        <Typography.Paragraph>{t("tuning.risk.disabledFirst")}</Typography.Paragraph>
        <Checkbox data-testid="risk-no-more" checked={noMore} onChange={(e) => setNoMore(e.target.checked)}>
          {t("common.notAgain")}
        </Checkbox>
      </div>
    </Modal>
  );
}

// The reversal mode must be 4 before a limit is set or the run starts.
export async function reversalCheck(no: number): Promise<void> {
  const v = await readNum(no, TOD.reversal);
  if (v === REVERSAL_RUN) return;
  const r = await write(no, TOD.reversal, REVERSAL_RUN);
  if (!r.ok) showReply(r);
}

function TryPositionScreen(props: Partial<TabScreenProps>) {
  const sp = useScreenProps(props, "try_p");
  const no = sp.no;
  const t = intlFN;
  const [risk, setRisk] = useState(!hideModal.has(RISK_TIP));
  const vals = useWatch("position", [no], WATCH_ODS);
  const { rows, env } = useRows(no, ROW_ODS);
  const num = (od: number) => {
    const r = vals[String(od)];
    return r?.ok && typeof r.data === "number" ? r.data : null;
  };
  const sts = num(TOD.statusWord);
  const mode = num(TOD.opMode);
  const cw = num(TOD.controlWord);
  const running = isOn(sts) && mode === POSITION_MODE && cw === RUN_WORD && num(TOD.reversal) === REVERSAL_RUN;
  const [modeTip, setModeTip] = useTabState<{ noConfirm: boolean }>("try_position_control", { noConfirm: false });
  const [jogOpen, setJogOpen] = useTabState("try_position_point_move_full_param", false);
  const [settings, setSettings] = useJogSettings("try_position_jog2");
  const settingsRef = useRef(settings);
  settingsRef.current = settings;
  const selfCheckOk = useSelfCheck(no, isOn(sts), "try_position_params_self_check", [TOD.opMode, TOD.controlWord], (m, c) => selfCheckPasses(m, c), t("tuning.screen.tryPosition"), async () => {
    await disable(no);
    const w = await write(no, TOD.opMode, POSITION_MODE);
    if (!w.ok) return showReply(w, t("tuning.mode.setFailed"));
    await enableByControlWord(no);
  });
  const { jog, busy } = useJog(no, rows, env, () => settingsRef.current, isOn(sts) && selfCheckOk);
  const [hasFactor, setHasFactor] = useState(false);
  useEffect(() => {
    GetDatCFG(no, "Config")
      .then((r: any) => setHasFactor(Array.isArray(r?.data) && r.data.some((e: any) => e?.key === "Factor_Group")))
      .catch(() => undefined);
  }, [no]);

  // Runs action once the mode is 1, asking first when it has to change.
  const withPositionMode = async (enabled: boolean, action: () => Promise<unknown>) => {
    if (mode === POSITION_MODE || modeTip.noConfirm || enabled) return action();
    const label = rows[TOD.opMode]?.ux?.data?.find((e) => Number(e.key) === mode)?.opt_cfg?.[""] ?? "";
    const answer = await confirmModeChange(mode, label);
    if (!answer) return;
    setModeTip({ noConfirm: answer.noConfirm });
    await action();
  };

  const run = () =>
    checked(no, async (c) => {
      if (running) return disable(no);
      await withPositionMode(c.enabled, () =>
        writeInOrder(no, [
          [TOD.opMode, POSITION_MODE],
          [TOD.reversal, REVERSAL_RUN],
          [TOD.controlWord, RUN_WORD],
        ]),
      );
      await refreshValues(no, [TOD.controlWord, TOD.statusWord]);
    });

  const jogEnable = () =>
    checked(no, async (c) => {
      if (c.enabled) return disable(no);
      await withPositionMode(false, async () => {
        const w = await write(no, TOD.opMode, POSITION_MODE);
        if (!w.ok) return showReply(w, t(mode === POSITION_MODE || modeTip.noConfirm ? "tuning.mode.writeFailed" : "tuning.mode.setFailed"));
        await enableByControlWord(no);
      });
      await refreshValues(no, [TOD.controlWord, TOD.statusWord]);
    });

  const writeCurrent = async (od: number) => {
    await reversalCheck(no);
    const x = await readNum(no, TOD.position);
    if (x === null) return notifyError(t("tuning.jog.positionFailed"));
    const r = await write(no, od, x);
    if (!r.ok) showReply(r);
    await refreshValues(no, [od]);
  };

  const start = num(TOD.start);
  const end = num(TOD.end);
  const field = (od: number, label: string, extra?: Partial<Parameters<typeof OdField>[0]>) => (
    <OdField no={no} od={od} label={label} rows={rows} env={env} onFocus={() => void reversalCheck(no)} {...extra} />
  );

  return (
    <div data-testid="try-position" data-mode={mode ?? ""} style={{ padding: 12, display: "flex", gap: 12, flexWrap: "wrap" }}>
      {risk && <RiskTip onDone={() => setRisk(false)} />}
      <Space direction="vertical" style={{ minWidth: 420 }}>
        <Card size="small" title={`${t("tuning.try.step1")} ${t("tuning.try.limits")}`}>
          <Space direction="vertical">
            <Space>
              {field(TOD.start, t("tuning.try.start"), { testId: "try-start" })}
              <Button size="small" data-testid="start-current" onClick={() => writeCurrent(TOD.start)}>
                {t("tuning.try.writeCurrent")}
              </Button>
            </Space>
            <Space>
              {field(TOD.end, t("tuning.try.end"), { testId: "try-end" })}
              <Button size="small" data-testid="end-current" onClick={() => writeCurrent(TOD.end)}>
                {t("tuning.try.writeCurrent")}
              </Button>
            </Space>
            <Distance no={no} rows={rows} env={env} start={start} end={end} />
          </Space>
        </Card>
        <Card size="small" title={`${t("tuning.try.step2")} ${t("tuning.try.params")}`}>
          <Space direction="vertical">
            {field(TOD.speed, t("tuning.try.speed"))}
            {field(TOD.acc, t("tuning.try.acc"))}
            {field(TOD.dec, t("tuning.try.dec"))}
            {field(TOD.pause, t("tuning.try.pause"))}
            <Collapse size="small" items={[{ key: "adv", label: t("tuning.try.advanced"), children: field(TOD.currentLimit, t("tuning.try.currentLimit")) }]} />
          </Space>
        </Card>
        <Button type="primary" danger={running} data-testid="try-run" disabled={busy} onClick={run}>
          {t(running ? "tuning.action.stop" : "tuning.action.run")}
        </Button>
        <Collapse
          size="small"
          activeKey={jogOpen ? ["jog"] : []}
          onChange={(k) => setJogOpen(k.includes("jog"))}
          items={[
            {
              key: "jog",
              label: t("tuning.jog.title"),
              children: (
                <JogPanel
                  jog={jog}
                  settings={settings}
                  onSettings={setSettings}
                  enabled={isOn(sts)}
                  switchedOn={switchedOn(sts)}
                  selfCheckOk={selfCheckOk}
                  onEnable={jogEnable}
                />
              ),
            },
          ]}
        />
      </Space>
      {!hasFactor && <Preview no={no} rows={rows} env={env} start={start} end={end} position={num(TOD.position)} />}
    </div>
  );
}

// "位置差": end minus start in the end point's display unit; a typed
// difference moves the end point.
function Distance(p: { no: number; rows: any; env: any; start: number | null; end: number | null }) {
  const t = intlFN;
  const ix = p.rows[TOD.end];
  if (!ix) return null;
  return (
    <OdField
      no={p.no}
      od={TOD.end}
      label={t("tuning.try.distance")}
      rows={p.rows}
      env={p.env}
      testId="try-distance"
      rawFor={(raw) => (p.start ?? 0) + raw}
      showRaw={p.start !== null && p.end !== null ? p.end - p.start : undefined}
    />
  );
}

export default function TryPosition(props: Partial<TabScreenProps>) {
  const sp = useScreenProps(props, "try_p");
  return (
    <TabKeyContext.Provider value={sp.tabKey}>
      <TryPositionScreen {...props} />
    </TabKeyContext.Provider>
  );
}
