// The parts both tuning screens show: load type, stiffness level, the
// stiffness gauge with the speed-loop bandwidth, gain mode, the gain rows and
// the load ratios.
import { Checkbox, Progress, Select, Slider, Space, Table, Typography } from "antd";
import { intlFN, type MessageId } from "../../app/lang";
import { notifyError, notifySuccess } from "../../services/notify";
import { refreshValues } from "../params/refresh";
import { shortReply } from "../params/reply_text";
import type { RowEnv } from "../params/row_env";
import { readNum, TOD, write } from "./drive_ops";
import { bandwidthText } from "./motion";
import { type Rows } from "./od_field";

export type Num = (od: number) => number | null;

export const RESULT_ROWS: { od: number; label: MessageId }[] = [
  { od: 0x306008, label: "tuning.result.loadInertia" },
  { od: 0x30600a, label: "tuning.result.kpp" },
  { od: 0x30600b, label: "tuning.result.kvp" },
  { od: 0x30600c, label: "tuning.result.kvi" },
  { od: 0x306012, label: "tuning.result.inertiaUsed" },
  { od: 0x306013, label: "tuning.result.kppUsed" },
  { od: 0x306014, label: "tuning.result.kvpUsed" },
  { od: 0x306015, label: "tuning.result.kviUsed" },
];

export async function writeShown(no: number, od: number, v: number): Promise<boolean> {
  const r = await write(no, od, v);
  if (r.ok) notifySuccess();
  else notifyError(shortReply(r.data));
  await refreshValues(no, [od]);
  return r.ok;
}

// A bit of an object set or cleared on the value the drive holds now.
export async function writeBit(no: number, od: number, bit: number, on: boolean): Promise<boolean> {
  const v = await readNum(no, od);
  if (v === null) {
    notifyError(intlFN("tuning.action.readFailed"));
    return false;
  }
  return writeShown(no, od, on ? v | (1 << bit) : v & ~(1 << bit));
}

export function LoadType({ no, num, online, locked }: { no: number; num: Num; online?: boolean; locked?: boolean }) {
  const t = intlFN;
  return (
    <Space>
      {t("tuning.load.title")}
      <Select
        size="small"
        style={{ width: 260 }}
        data-testid="load-type"
        disabled={locked}
        value={num(TOD.loadType) ?? undefined}
        onChange={(v) => writeShown(no, TOD.loadType, v)}
        options={[0, 1, 2].map((k) => ({
          value: k,
          label: t((online && k === 2 ? "tuning.load.typeOnline.2" : `tuning.load.type.${k}`) as MessageId),
        }))}
      />
    </Space>
  );
}

export function StiffnessLevel({ no, num, defaultLabel }: { no: number; num: Num; defaultLabel: MessageId }) {
  const t = intlFN;
  const opts = num(TOD.stiffOpts);
  return (
    <Space>
      {t("tuning.stiffness.level")}
      <Select
        size="small"
        style={{ width: 120 }}
        value={opts === null ? undefined : opts & 3}
        onChange={async (v) => {
          const now = await readNum(no, TOD.stiffOpts);
          if (now !== null) await writeShown(no, TOD.stiffOpts, (now & ~3) + v);
        }}
        options={[0, 1, 2].map((k) => ({ value: k, label: t(`tuning.stiffness.level.${k}` as MessageId) }))}
      />
      <Checkbox checked={opts !== null && (opts & 8) !== 0} onChange={(e) => writeBit(no, TOD.stiffOpts, 3, e.target.checked)}>
        {t(defaultLabel)}
      </Checkbox>
    </Space>
  );
}

export function Stiffness({ no, num, rows }: { no: number; num: Num; rows: Rows }) {
  const t = intlFN;
  const n = num(TOD.stiffness);
  const f = num(TOD.stiffFine);
  const lim = (od: number, lo: number, hi: number) => [rows[od]?.min_value ?? lo, rows[od]?.max_value ?? hi];
  const [sMin, sMax] = lim(TOD.stiffness, 0, 32);
  const [fMin, fMax] = lim(TOD.stiffFine, 0, 10);
  return (
    <div data-testid="stiffness">
      <Typography.Title level={5}>{t("tuning.stiffness.adjust")}</Typography.Title>
      <Progress type="dashboard" percent={n === null ? 0 : (n / 32) * 100} format={() => (n === null ? "-" : String(n))} size={90} />
      <div>
        {t("tuning.stiffness.value")}
        <Slider min={sMin} max={sMax} value={n ?? undefined} onChangeComplete={(v) => writeShown(no, TOD.stiffness, v as number)} />
      </div>
      <div>
        {t("tuning.stiffness.fine")}
        <Slider min={fMin} max={fMax} value={f ?? undefined} onChangeComplete={(v) => writeShown(no, TOD.stiffFine, v as number)} />
      </div>
      <div data-testid="bandwidth">
        {t("tuning.stiffness.bandwidth")}: {n === null || f === null ? "-" : bandwidthText(n, f)} Hz
      </div>
    </div>
  );
}

export function GainMode({ no, num }: { no: number; num: Num }) {
  const t = intlFN;
  return (
    <Space>
      {t("tuning.gain.mode")}
      <Select
        size="small"
        style={{ width: 200 }}
        value={num(TOD.gainMode) ?? undefined}
        onChange={(v) => writeShown(no, TOD.gainMode, v)}
        options={[0, 1].map((k) => ({ value: k, label: t(`tuning.gain.mode.${k}` as MessageId) }))}
      />
    </Space>
  );
}

export function GainRows({ num, rows, env }: { num: Num; rows: Rows; env: RowEnv }) {
  const t = intlFN;
  const shown = RESULT_ROWS.filter((r) => rows[r.od]);
  void env;
  return (
    <div>
      <Typography.Title level={5}>{t("tuning.gain.params")}</Typography.Title>
      {((num(TOD.tuneFlags) ?? 0) & 2) !== 0 && <Typography.Text type="warning">{t("tuning.gain.piChanged")}</Typography.Text>}
      <Table
        size="small"
        pagination={false}
        rowKey="od"
        dataSource={shown}
        columns={[
          { key: "n", render: (_: unknown, r) => t(r.label) },
          { key: "v", title: t("tuning.gain.currentValue"), render: (_: unknown, r) => num(r.od) ?? "-" },
        ]}
      />
    </div>
  );
}

export function Performance({ num }: { num: Num }) {
  const t = intlFN;
  return (
    <div>
      <Typography.Title level={5}>{t("tuning.perf.title")}</Typography.Title>
      <div>
        {t("tuning.perf.motorLoad")}: {num(TOD.motorLoad) ?? "-"}
      </div>
      <div>
        {t("tuning.perf.driveLoad")}: {num(TOD.driveLoad) ?? "-"}
      </div>
    </div>
  );
}
