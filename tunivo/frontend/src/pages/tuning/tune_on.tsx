// Online gain tuning: the drive tunes while the machine runs; the user
// starts and ends it, sets stiffness and inertia, and is asked on leaving
// whether to keep the result.
import { Button, Card, Checkbox, Modal, Space } from "antd";
import { useEffect } from "react";
import { intlFN } from "../../app/lang";
import { setIxTabCloseFN } from "../../app/tab_close";
import { TabKeyContext } from "../../hooks/use_tab_state";
import { useWatch } from "../../hooks/use_watch";
import { saveMcCtl } from "../../services/drive";
import { notifyError } from "../../services/notify";
import { refreshValues } from "../params/refresh";
import { useScreenProps } from "../params/screen_props";
import type { TabScreenProps } from "../tab_screen";
import { readNum, TOD, write } from "./drive_ops";
import { AdvancedParams } from "./advanced";
import { OdField, useRows } from "./od_field";
import { GainMode, GainRows, LoadType, Performance, RESULT_ROWS, Stiffness, StiffnessLevel, writeBit, writeShown } from "./tune_parts";

export const TUNE_ON_ODS = [
  TOD.loadType,
  TOD.tuneCmd,
  TOD.tuneFlags,
  TOD.stiffOpts,
  TOD.stiffness,
  TOD.stiffFine,
  TOD.tuneOpts,
  TOD.tunedInertia,
  TOD.inertia,
  TOD.gainMode,
  TOD.motorLoad,
  TOD.driveLoad,
  ...RESULT_ROWS.map((r) => r.od),
];

function ask(title: string, ok: string, cancel: string): Promise<"ok" | "no" | "closed"> {
  return new Promise((resolve) => {
    let answered = false;
    const m = Modal.confirm({
      title,
      okText: ok,
      cancelText: cancel,
      closable: true,
      onOk: () => {
        answered = true;
        resolve("ok");
      },
      // The cancel button declines; the close cross (and Escape) come with
      // triggerCancel and keep the tab.
      onCancel: (close: () => void, how?: { triggerCancel?: boolean }) => {
        answered = true;
        resolve(how?.triggerCancel ? "closed" : "no");
        close();
      },
      afterClose: () => {
        if (!answered) resolve("closed");
      },
    });
    void m;
  });
}

// Leaving while a tuning runs asks whether to keep the result.
export async function tuneOnCloseCheck(no: number, hasCmd: boolean): Promise<boolean> {
  const t = intlFN;
  if (!hasCmd) return true;
  const cmd = await readNum(no, TOD.tuneCmd);
  if (cmd === null || cmd === 0) return true;
  const a = await ask(t("tuning.on.storeAsk"), t("tuning.action.save"), t("tuning.action.noSave"));
  if (a === "closed") return false;
  const r = await write(no, TOD.tuneCmd, 0);
  if (!r.ok) {
    notifyError(t("tuning.on.endFailed"));
    return false;
  }
  if (a === "ok") {
    try {
      await saveMcCtl(no);
    } catch (e) {
      notifyError(e instanceof Error && e.message ? e.message : t("common.fetchFailed"));
    }
  }
  return true;
}

function TuneOnScreen({ no, tabKey }: { no: number; tabKey: string }) {
  const t = intlFN;
  const vals = useWatch("tune_on", [no], TUNE_ON_ODS);
  const { rows, env } = useRows(no, TUNE_ON_ODS);
  const num = (od: number) => {
    const r = vals[String(od)];
    return r?.ok && typeof r.data === "number" ? r.data : null;
  };
  const cmd = num(TOD.tuneCmd);
  const opts = num(TOD.tuneOpts);
  const tuning = cmd !== null && cmd !== 0;
  const autoInertia = opts !== null && (opts & 1) !== 0;
  const hasCmd = !!rows[TOD.tuneCmd];
  useEffect(() => {
    setIxTabCloseFN(tabKey, "tune_on", () => tuneOnCloseCheck(no, hasCmd));
  }, [tabKey, no, hasCmd]);

  const startEnd = async () => {
    const now = await readNum(no, TOD.tuneCmd);
    if (now === 0) await writeShown(no, TOD.tuneCmd, 2);
    else if (now === 2) await writeShown(no, TOD.tuneCmd, 0);
  };
  const copyInertia = async () => {
    if (autoInertia) return;
    const v = await readNum(no, TOD.tunedInertia);
    if (v !== null) await writeShown(no, TOD.inertia, v);
  };

  return (
    <div data-testid="tune-on" style={{ padding: 12, display: "flex", gap: 12, flexWrap: "wrap" }}>
      <Card size="small" style={{ minWidth: 420 }}>
        <Space direction="vertical">
          <LoadType no={no} num={num} online locked={tuning} />
          <StiffnessLevel no={no} num={num} defaultLabel="tuning.stiffness.fromDefault" />
          <OdField no={no} od={TOD.inertia} label={t("tuning.inertia.presetOn")} rows={rows} env={env} disabled={tuning} testId="preset-inertia" />
          <Checkbox data-testid="auto-end" checked={opts !== null && (opts & 4) === 0} onChange={(e) => writeBit(no, TOD.tuneOpts, 2, !e.target.checked)}>
            {t("tuning.on.autoEnd")}
          </Checkbox>
          <Button type="primary" data-testid="tune-on-start" onClick={startEnd}>
            {t(tuning ? "tuning.on.endTuning" : "tuning.action.startTuning")}
          </Button>
          <Space>
            {t("tuning.inertia.tuned")}: <span data-testid="tuned-inertia">{num(TOD.tunedInertia) ?? "-"}</span>
            <Button size="small" disabled={autoInertia} onClick={copyInertia}>
              →
            </Button>
          </Space>
          <Space>
            <OdField no={no} od={TOD.inertia} label={t("tuning.inertia.current")} rows={rows} env={env} disabled={autoInertia} testId="current-inertia" />
            <Checkbox checked={autoInertia} onChange={(e) => writeBit(no, TOD.tuneOpts, 0, e.target.checked)}>
              {t("tuning.inertia.auto")}
            </Checkbox>
          </Space>
        </Space>
      </Card>
      <Card size="small" style={{ minWidth: 300 }}>
        <Stiffness no={no} num={num} rows={rows} />
      </Card>
      <Card size="small" style={{ minWidth: 300 }}>
        <GainMode no={no} num={num} />
        <GainRows num={num} rows={rows} env={env} />
        <Performance num={num} />
      </Card>
      <div style={{ flexBasis: "100%" }}>
        <AdvancedParams no={no} watchKey="tune_on_adv" />
      </div>
    </div>
  );
}

export default function TuneOn(props: Partial<TabScreenProps>) {
  const sp = useScreenProps(props, "tune_on");
  useEffect(() => {
    refreshValues(sp.no, [TOD.tuneCmd]).catch(() => undefined);
  }, [sp.no]);
  return (
    <TabKeyContext.Provider value={sp.tabKey}>
      <TuneOnScreen no={sp.no} tabKey={sp.tabKey} />
    </TabKeyContext.Provider>
  );
}
