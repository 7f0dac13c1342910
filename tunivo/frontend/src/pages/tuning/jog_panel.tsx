// The jog panel of the trial run and the offline wizard: jog speed and
// acceleration, the enable toggle and the two buttons held down to jog.
import { Button, InputNumber, Space, Tooltip, Typography } from "antd";
import { useEffect, useMemo, useState } from "react";
import { intlFN } from "../../app/lang";
import { useTabState } from "../../hooks/use_tab_state";
import { notifyError } from "../../services/notify";
import { refreshValues } from "../params/refresh";
import { readNum, showReply, TOD, write, ENABLE_WORD, RUN_WORD } from "./drive_ops";
import { Jog } from "./jog";
import { jogTarget, jogUnits } from "./motion";
import { rawOf, shownIn, type Rows } from "./od_field";
import type { RowEnv } from "../params/row_env";
import { writeOrdered } from "../../services/drive";

export interface JogSettings {
  speed: number;
  acc: number;
}

function jogIO(no: number, rows: Rows, env: RowEnv, settings: () => JogSettings) {
  const t = intlFN;
  return {
    async setup() {
      await refreshValues(no, [TOD.unitMode, TOD.speed, TOD.pulsePerRev, TOD.incPerRev]);
      const kept: Record<number, number> = {};
      for (const od of [TOD.speed, TOD.acc, TOD.dec]) {
        const v = await readNum(no, od);
        if (v !== null) kept[od] = v;
      }
      let r = await write(no, TOD.reversal, 0);
      if (!r.ok) showReply(r);
      const x = await readNum(no, TOD.position);
      if (x === null) {
        notifyError(t("tuning.jog.positionFailed"));
        return null;
      }
      r = await write(no, TOD.target, x);
      if (!r.ok) showReply(r);
      const s = settings();
      const steps: [number, number | null, string][] = [
        [TOD.speed, rawOf(rows[TOD.speed], env, s.speed, "rpm"), t("tuning.jog.speedFailed")],
        [TOD.acc, rawOf(rows[TOD.acc], env, s.acc, "rps/s"), t("tuning.jog.accFailed")],
        [TOD.dec, rawOf(rows[TOD.dec], env, s.acc, "rps/s"), t("tuning.jog.decFailed")],
      ];
      for (const [od, raw, fail] of steps) {
        if (raw === null) {
          notifyError(fail);
          return null;
        }
        const w = await write(no, od, raw);
        if (!w.ok) showReply(w);
      }
      r = await write(no, TOD.controlWord, RUN_WORD);
      if (!r.ok) {
        showReply(r);
        return null;
      }
      return kept;
    },
    async step(forward: boolean) {
      const mode = await readNum(no, TOD.unitMode);
      const u = jogUnits(mode);
      const shown = await readNum(no, TOD.shownPosition);
      const per = u.pos === "pulse" ? rows[TOD.pulsePerRev] : rows[TOD.incPerRev];
      const perOd = u.pos === "pulse" ? TOD.pulsePerRev : TOD.incPerRev;
      const x0 = shownIn(rows[TOD.shownPosition], env, shown, u.pos);
      const perRaw = await readNum(no, perOd);
      const D = per ? shownIn(per, env, perRaw, u.perRev) ?? perRaw : perRaw;
      if (x0 === null || D === null) {
        notifyError(t("tuning.jog.failed"));
        return false;
      }
      const raw = rawOf(rows[TOD.target], env, jogTarget(x0, settings().speed, D, forward), u.pos);
      if (raw === null) {
        notifyError(t("tuning.jog.failed"));
        return false;
      }
      const r = await write(no, TOD.target, raw);
      if (!r.ok) showReply(r);
      return r.ok;
    },
    async targetReached() {
      const s = await readNum(no, TOD.statusWord);
      return s !== null && (s & (1 << 10)) !== 0;
    },
    async finish(kept: unknown) {
      await write(no, TOD.controlWord, ENABLE_WORD);
      await writeOrdered(no, kept as Record<number, number>);
    },
    sleep: (ms: number) => new Promise<void>((r) => setTimeout(r, ms)),
  };
}

// A jog that lives as long as the screen; leaving it stops the jog. ready:
// the drive enabled and its self-check passed; a jog still held when the
// drive comes back to that (after a loss of enable mid-jog) is ended, so the
// motor never jumps to the targets written meanwhile.
export function useJog(no: number, rows: Rows, env: RowEnv, settings: () => JogSettings, ready: boolean): { jog: Jog; busy: boolean } {
  const jog = useMemo(() => new Jog(jogIO(no, rows, env, settings)), [no, rows, env]); // eslint-disable-line react-hooks/exhaustive-deps
  const [busy, setBusy] = useState(false);
  useEffect(() => jog.onBusy(setBusy), [jog]);
  useEffect(() => {
    const end = () => jog.release();
    const hidden = () => document.visibilityState === "hidden" && jog.release();
    window.addEventListener("blur", end);
    window.addEventListener("pointerup", end);
    document.addEventListener("visibilitychange", hidden);
    return () => {
      window.removeEventListener("blur", end);
      window.removeEventListener("pointerup", end);
      document.removeEventListener("visibilitychange", hidden);
      void jog.close();
    };
  }, [jog]);
  useEffect(() => {
    if (ready) jog.release();
  }, [jog, ready]);
  return { jog, busy };
}

function JogButton({ jog, forward, disabledTip }: { jog: Jog; forward: boolean; disabledTip: string }) {
  const t = intlFN;
  const end = () => jog.release();
  const button = (
    <Button
      data-testid={forward ? "jog-forward" : "jog-reverse"}
      disabled={!!disabledTip}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        void jog.press(forward);
      }}
      onPointerUp={end}
      onPointerLeave={end}
      onPointerCancel={end}
      onLostPointerCapture={end}
      onContextMenu={(e) => e.preventDefault()}
    >
      {t(forward ? "tuning.jog.forward" : "tuning.jog.reverse")}
    </Button>
  );
  return disabledTip ? (
    <Tooltip title={`${t("common.tip")}: ${disabledTip}`}>
      <span>{button}</span>
    </Tooltip>
  ) : (
    button
  );
}

export function JogPanel(p: {
  jog: Jog;
  settings: JogSettings;
  onSettings(s: JogSettings): void;
  enabled: boolean;
  switchedOn: boolean;
  selfCheckOk: boolean;
  onEnable(): void;
  showEnable?: boolean;
}) {
  const t = intlFN;
  const tip = !p.switchedOn ? t("tuning.enable.needEnable") : !p.selfCheckOk ? t("tuning.enable.waitSelfCheck") : "";
  return (
    <Space direction="vertical" data-testid="jog-panel">
      <Space>
        <Typography.Text>{t("tuning.jog.speed")}</Typography.Text>
        <InputNumber size="small" min={0} value={p.settings.speed} onChange={(v) => p.onSettings({ ...p.settings, speed: Number(v ?? 0) })} />
        rpm
      </Space>
      <Space>
        <Typography.Text>{t("tuning.jog.acc")}</Typography.Text>
        <InputNumber size="small" min={0} value={p.settings.acc} onChange={(v) => p.onSettings({ ...p.settings, acc: Number(v ?? 0) })} />
        rps/s
      </Space>
      {p.showEnable !== false && (
        <Space>
          <Typography.Text>{t("tuning.jog.enable")}</Typography.Text>
          <Button size="small" data-testid="jog-enable" onClick={p.onEnable}>
            {t(p.enabled ? "tuning.enable.off" : "tuning.enable.on")}
          </Button>
        </Space>
      )}
      <Space>
        <Typography.Text>{t("tuning.jog.control")}</Typography.Text>
        <JogButton jog={p.jog} forward={false} disabledTip={tip} />
        <JogButton jog={p.jog} forward disabledTip={tip} />
      </Space>
    </Space>
  );
}

export function useJogSettings(key: string): [JogSettings, (s: JogSettings) => void] {
  return useTabState<JogSettings>(key, { speed: 10, acc: 20 });
}
