// The advanced tuning parameters both tuning screens offer: notches, the
// resonance detection and the vibration suppressions, the command filter, input shaping, feed-forward
// and the other filters. Objects the DAT lacks are left out.
import { Button, Card, Checkbox, Collapse, Select, Space, Tabs } from "antd";
import type { ReactNode } from "react";
import { intlFN, type MessageId } from "../../app/lang";
import { useWatch } from "../../hooks/use_watch";
import { COMMAND_LIMIT_MS, pollUntil } from "../../services/drive";
import { notifyError, notifySuccess } from "../../services/notify";
import { readNum, write } from "./drive_ops";
import { feedbackModeWord, FEEDBACK_MODES } from "./motion";
import { OdField, useRows, type Rows } from "./od_field";
import { writeBit, writeShown, type Num } from "./tune_parts";

// Notch n (1 to 3): configuration, frequency, width level, depth level.
const NOTCHES = [0, 1, 2].map((i) => ({ cfg: 0x306701 + 4 * i, freq: 0x306702 + 4 * i, width: 0x306703 + 4 * i, depth: 0x306704 + 4 * i }));
const NOTCH_RESET = 0x306714;
const RESONANCE = [
  [0x306711, "tuning.resonance.freq"],
  [0x306712, "tuning.resonance.currentThreshold"],
  [0x306713, "tuning.resonance.autoReset"],
  [0x306715, ""],
] as const;
// 0x3062 is the A-type suppression in the drives' data.
const TYPE_A = [
  [0x306201, "tuning.typeA.mode"],
  [0x306202, "tuning.typeA.freq"],
  [0x306203, "tuning.typeA.lowPass"],
  [0x306204, "tuning.typeA.highPass"],
  [0x306205, "tuning.typeA.damping"],
] as const;
// Two suppressions, each a bit of the switches and of the reset.
const LOW = { cfg: 0x306301, adaptive: 0x306303, decay: 0x306304, gain: 0x306306, reset: 0x30630a, rows: [1, 2] };
const CMD_FILTER = [
  [0x306501, "tuning.cmdFilter.switch"],
  [0x306502, "tuning.cmdFilter.cutoff"],
] as const;
const SHAPING = [
  [0x306401, "tuning.shaping.switch"],
  [0x306402, "tuning.shaping.freq"],
  [0x306403, "tuning.shaping.damping"],
  [0x306404, "tuning.shaping.maxAmplitude"],
  [0x306405, "tuning.shaping.delay"],
] as const;
const FEED_FORWARD = [
  [0x60fb02, "tuning.feedForward.speed"],
  [0x60fb03, "tuning.feedForward.acc"],
] as const;
const SPEED_FEEDBACK = 0x60f906;
const OTHER = [
  [0x60f905, "tuning.otherFilter.speedFeedback"],
  [0x60f915, "tuning.otherFilter.output"],
  [0x60fb05, "tuning.otherFilter.sCurve"],
] as const;

export const ADVANCED_ODS: readonly number[] = [
  ...NOTCHES.flatMap((n) => [n.cfg, n.freq, n.width, n.depth]),
  ...RESONANCE.map(([od]) => od),
  ...TYPE_A.map(([od]) => od),
  LOW.cfg,
  LOW.adaptive,
  LOW.decay,
  LOW.gain,
  LOW.reset,
  ...[...CMD_FILTER, ...SHAPING, ...FEED_FORWARD, ...OTHER].map(([od]) => od),
  SPEED_FEEDBACK,
];

// A one-shot command: 1 written, told as a reset.
async function reset(no: number, od: number): Promise<void> {
  const r = await write(no, od, 1);
  if (r.ok) notifySuccess(intlFN("tuning.action.resetOk"));
  else notifyError(intlFN("tuning.action.resetFailed"));
}

// The low-frequency reset: a bit set, then the drive clears it when done.
async function resetBit(no: number, od: number, bit: number): Promise<void> {
  const t = intlFN;
  const v = await readNum(no, od);
  if (v === null) return notifyError(t("tuning.action.readFailed"));
  const r = await write(no, od, v | (1 << bit));
  if (!r.ok) return notifyError(t("tuning.action.resetFailed"));
  const cleared = await pollUntil(no, od, (x) => (Number(x) & (1 << bit)) === 0, COMMAND_LIMIT_MS);
  if (cleared) notifySuccess(t("tuning.action.resetOk"));
  else notifyError(t("tuning.action.readFailed"));
}

function Bit({ no, od, bit, num, label, rows, inverted }: { no: number; od: number; bit: number; num: Num; label: MessageId; rows: Rows; inverted?: boolean }) {
  if (!rows[od]) return null;
  const v = num(od);
  const on = v !== null && ((v >> bit) & 1) === 1;
  return (
    <Checkbox data-testid={`bit-${od.toString(16)}-${bit}`} checked={inverted ? v !== null && !on : on} onChange={(e) => writeBit(no, od, bit, inverted ? !e.target.checked : e.target.checked)}>
      {intlFN(label)}
    </Checkbox>
  );
}

export function AdvancedParams({ no, watchKey }: { no: number; watchKey: string }) {
  const t = intlFN;
  const { rows, env } = useRows(no, ADVANCED_ODS);
  const present = ADVANCED_ODS.filter((od) => rows[od]);
  const vals = useWatch(watchKey, present.length ? [no] : [], present);
  const num: Num = (od) => {
    const r = vals[String(od)];
    return r?.ok && typeof r.data === "number" ? r.data : null;
  };
  if (!present.length) return null;
  const field = (od: number, label: MessageId | "") => <OdField key={od} no={no} od={od} label={label ? t(label) : rows[od]?.ix_name ?? ""} rows={rows} env={env} />;
  const list = (items: readonly (readonly [number, MessageId | ""])[]) => <Space direction="vertical">{items.map(([od, l]) => field(od, l))}</Space>;
  const group = (title: string, children: ReactNode, show: boolean) =>
    show ? (
      <Card size="small" title={title} key={title}>
        <Space direction="vertical">{children}</Space>
      </Card>
    ) : null;

  const notchTab = (
    <Space direction="vertical">
      {NOTCHES.map((n, i) =>
        group(
          `${t("tuning.adv.notch")}${i + 1}`,
          <>
            <Space>
              <Bit no={no} od={n.cfg} bit={0} num={num} label="tuning.adv.switch" rows={rows} />
              {i < 2 && <Bit no={no} od={n.cfg} bit={1} num={num} label="tuning.adv.adaptive" rows={rows} />}
            </Space>
            {field(n.freq, "")}
            {field(n.width, "")}
            {field(n.depth, "")}
          </>,
          !!rows[n.cfg],
        ),
      )}
      {rows[NOTCH_RESET] && (
        <Button size="small" data-testid="notch-reset" onClick={() => reset(no, NOTCH_RESET)}>
          {t("tuning.action.reset")}
        </Button>
      )}
      {group(t("tuning.resonance.title"), RESONANCE.map(([od, l]) => field(od, l)), RESONANCE.some(([od]) => rows[od]))}
      {group(t("tuning.typeA.title"), TYPE_A.map(([od, l]) => field(od, l)), TYPE_A.some(([od]) => rows[od]))}
      {group(
        t("tuning.lowFreq.title"),
        <>
          {LOW.rows.map((r) => (
            <Space key={r}>
              {r}
              <Bit no={no} od={LOW.cfg} bit={r - 1} num={num} label="tuning.adv.on" rows={rows} />
              {rows[LOW.reset] && (
                <Button size="small" onClick={() => resetBit(no, LOW.reset, r - 1)}>
                  {t("tuning.action.reset")}
                </Button>
              )}
            </Space>
          ))}
          <Space>
            {rows[LOW.adaptive] && (
              <Checkbox checked={num(LOW.adaptive) === 0} onChange={(e) => writeShown(no, LOW.adaptive, e.target.checked ? 0 : 1)}>
                {t("tuning.adv.adaptive")}
              </Checkbox>
            )}
          </Space>
          {field(LOW.decay, "tuning.lowFreq.decay")}
          {field(LOW.gain, "tuning.lowFreq.gain")}
        </>,
        !!rows[LOW.cfg],
      )}
    </Space>
  );

  const fb = num(SPEED_FEEDBACK);
  const otherTab = (
    <Space direction="vertical">
      {rows[SPEED_FEEDBACK] && (
        <>
          <Space data-testid="speed-feedback-mode">
            {t("tuning.otherFilter.feedbackMode")}
            <Select
              size="small"
              style={{ width: 200 }}
              value={fb === null ? undefined : fb & 7}
              onChange={async (choice: number) => {
                const now = await readNum(no, SPEED_FEEDBACK);
                if (now === null) return notifyError(t("tuning.action.readFailed"));
                await writeShown(no, SPEED_FEEDBACK, feedbackModeWord(now, choice));
              }}
              options={FEEDBACK_MODES.map((k) => ({ value: k, label: t(`tuning.otherFilter.mode.${k}` as MessageId) }))}
            />
          </Space>
          <Bit no={no} od={SPEED_FEEDBACK} bit={4} num={num} label="tuning.otherFilter.speedCmd" rows={rows} />
        </>
      )}
      {list(OTHER)}
    </Space>
  );

  const tabs = [
    { key: "notch", label: t("tuning.adv.notch"), children: notchTab, show: NOTCHES.some((n) => rows[n.cfg]) || TYPE_A.some(([od]) => rows[od]) || !!rows[LOW.cfg] },
    { key: "cmd", label: t("tuning.adv.cmdFilter"), children: list(CMD_FILTER), show: CMD_FILTER.some(([od]) => rows[od]) },
    { key: "shaping", label: t("tuning.adv.shaping"), children: list(SHAPING), show: SHAPING.some(([od]) => rows[od]) },
    { key: "ff", label: t("tuning.adv.feedForward"), children: list(FEED_FORWARD), show: FEED_FORWARD.some(([od]) => rows[od]) },
    { key: "other", label: t("tuning.adv.otherFilter"), children: otherTab, show: !!rows[SPEED_FEEDBACK] || OTHER.some(([od]) => rows[od]) },
  ].filter((x) => x.show);
  return (
    <Collapse
      size="small"
      data-testid="tune-advanced"
      items={[{ key: "adv", label: t("tuning.adv.title"), children: <Tabs size="small" items={tabs.map(({ key, label, children }) => ({ key, label, children }))} /> }]}
    />
  );
}

