// The command settings: one tab per command source and operation mode, each
// with its objects and the test that writes the mode and starts the drive.
import { Button, Space, Tabs, Tag } from "antd";
import { useEffect, useState, type ReactElement } from "react";
import { GetExcelCFG } from "../../binding/app";
import { getLang, intlFN, type MessageId } from "../../app/lang";
import { useTabState } from "../../hooks/use_tab_state";
import { useWatch } from "../../hooks/use_watch";
import { OD } from "../../services/od";
import { bit } from "../../services/values";
import { useScreenProps } from "../params/screen_props";
import type { TabScreenProps } from "../tab_screen";
import { FieldList, writeValue } from "./fields";
import { useIoGuard } from "./io_conflict";

const MODE_OD = 0x606000;
const MODE_DISPLAY_OD = 0x606100;
const HOMING_METHOD_OD = 0x609800;
const TARGET_VELOCITY_OD = 0x60ff00;
const COMMAND_SOURCE_OD = 0x250211;
const PULSE_MODE_OD = 0x250803;

type TabKey = "speed" | "position" | "pulse" | "torque" | "homing" | "can" | "ecat";

const TABS: { key: TabKey; label: MessageId; modes: number[] }[] = [
  { key: "speed", label: "motor.cmd.speed", modes: [3, -3] },
  { key: "position", label: "motor.cmd.position", modes: [1] },
  { key: "pulse", label: "motor.cmd.pulse", modes: [-4] },
  { key: "torque", label: "motor.cmd.torque", modes: [4] },
  { key: "homing", label: "motor.cmd.homing", modes: [6] },
  { key: "can", label: "motor.cmd.can", modes: [] },
  { key: "ecat", label: "motor.cmd.ecat", modes: [] },
];

const CAN_ODS = [0x100b00, 0x100500, 0x2f8100, 0x101801, 0x100c00, 0x100d00, 0x100e00, 0x101400, 0x101700, 0x101601, 0x600700];
const ECAN_ODS = [0x301101, 0x301102, 0x301103, 0x301104, 0x301105, 0x301106, 0x301107];
const ECAT_ODS = CAN_ODS.filter((od) => ![0x2f8100, 0x100c00, 0x100d00, 0x100e00].includes(od));
const range = (from: number, n: number, step = 1) => Array.from({ length: n }, (_, i) => from + i * step);
const TPDO_ODS = range(0, 8).flatMap((p) => [...[1, 2, 3, 5].map((s) => 0x180000 + (p << 8) + s), ...range(0x1a0000 + (p << 8) + 1, 8)]);
const RPDO_ODS = range(0, 8).flatMap((p) => [...[1, 2, 3].map((s) => 0x140000 + (p << 8) + s), ...range(0x160000 + (p << 8) + 1, 8)]);

const TAB_ODS: Record<TabKey, number[]> = {
  speed: [TARGET_VELOCITY_OD, OD.polarity, 0x608300, 0x608400],
  position: [0x607a00, 0x608100, 0x608300, 0x608400, COMMAND_SOURCE_OD],
  pulse: [PULSE_MODE_OD, 0x250813],
  torque: [0x607100, 0x608700],
  homing: [0x609901, 0x609902, 0x609a00, 0x607c00],
  can: [...CAN_ODS, ...ECAN_ODS, ...TPDO_ODS, ...RPDO_ODS],
  ecat: [...ECAT_ODS, ...ECAN_ODS, ...TPDO_ODS, ...RPDO_ODS],
};

interface OrigMode {
  Mode: number;
  ReturnOriginalMethod?: string;
  ReturnOriginalDirection?: string;
  Description?: string;
}

export function CommandSetting(props: Partial<TabScreenProps>): ReactElement {
  const sp = useScreenProps(props, "app_cmd_cfg");
  const no = sp.no;
  const [tab, setTab] = useTabState<TabKey>("cmdActiveTab", "speed");
  const [methods, setMethods] = useState<OrigMode[]>([]);
  const [method, setMethod] = useState<number | null>(null);
  const [relative, setRelative] = useState(false);
  const { guard, dialog } = useIoGuard(no);
  const live = useWatch("dat_input_app_cmd_cfg", Number.isFinite(no) ? [no] : [], [MODE_OD, MODE_DISPLAY_OD, OD.statusWord, HOMING_METHOD_OD]);
  const mode = live[String(MODE_DISPLAY_OD)]?.ok ? Number(live[String(MODE_DISPLAY_OD)]!.data) : live[String(MODE_OD)]?.ok ? Number(live[String(MODE_OD)]!.data) : null;
  const status = live[String(OD.statusWord)]?.ok ? Number(live[String(OD.statusWord)]!.data) : 0;

  useEffect(() => {
    GetExcelCFG("orig.xlsx", getLang())
      .then((r) => r && r.ok && Array.isArray(r.data) && setMethods(r.data as OrigMode[]))
      .catch(() => undefined);
  }, []);
  useEffect(() => {
    const m = live[String(HOMING_METHOD_OD)];
    if (method === null && m?.ok) setMethod(Number(m.data));
  }, [live, method]);

  const w = (od: number, v: number) => writeValue(no, od, v, true);
  const steps = async (...list: [number, number][]) => {
    for (const [od, v] of list) if (!(await w(od, v))) return false;
    return true;
  };

  const start: Record<TabKey, (() => Promise<void>) | null> = {
    speed: async () => {
      if (await steps([MODE_OD, 3])) await guard(async () => void (await w(OD.enable, 1)));
    },
    position: async () => {
      if (!(await steps([MODE_OD, 1], [COMMAND_SOURCE_OD, 0]))) return;
      await guard(async () => {
        if (relative) await steps([OD.controlWord, 0x4f], [OD.controlWord, 0x5f], [OD.controlWord, 0x4f]);
        else await steps([OD.controlWord, 0x2f], [OD.controlWord, 0x3f]);
      });
    },
    pulse: async () => {
      if (await steps([MODE_OD, -4])) await guard(async () => void (await w(OD.enable, 1)));
    },
    torque: async () => {
      if (await steps([MODE_OD, 4])) await guard(async () => void (await steps([OD.controlWord, 0x103f])));
    },
    homing: async () => {
      if (method === null) return;
      if (!(await steps([MODE_OD, 6], [HOMING_METHOD_OD, method]))) return;
      await guard(async () => void (await steps([OD.controlWord, 0x0f], [OD.controlWord, 0x1f])));
    },
    can: null,
    ecat: null,
  };
  const stop: Record<TabKey, (() => Promise<unknown>) | null> = {
    speed: () => w(OD.enable, 0),
    position: () => w(OD.controlWord, 6),
    pulse: () => w(OD.enable, 0),
    torque: () => w(OD.controlWord, 6),
    homing: () => w(OD.controlWord, 6),
    can: null,
    ecat: null,
  };

  const body = (k: TabKey) => (
    <div data-testid={`cmd-${k}`}>
      {start[k] && (
        <Space style={{ marginBottom: 8 }}>
          {k === "homing" && (
            <select data-testid="homing-method" style={{ width: 360 }} value={method ?? ""} onChange={(e) => setMethod(Number(e.target.value))}>
              <option value="" disabled />
              {methods.map((m) => (
                <option key={m.Mode} value={m.Mode}>
                  {`${m.Mode} ${m.ReturnOriginalMethod ?? ""} ${m.ReturnOriginalDirection ?? ""}`}
                </option>
              ))}
            </select>
          )}
          {k === "position" && (
            <label>
              <input type="checkbox" checked={relative} onChange={(e) => setRelative(e.target.checked)} /> {intlFN("motor.cmd.relative")}
            </label>
          )}
          <Button type="primary" data-testid={`cmd-start-${k}`} onClick={() => void start[k]!()}>
            {intlFN("motor.cmd.start")}
          </Button>
          <Button danger data-testid={`cmd-stop-${k}`} onClick={() => void stop[k]!()}>
            {intlFN("motor.cmd.stop")}
          </Button>
          {k === "homing" && (
            <Tag data-testid="homing-state" data-attained={bit(status, 12) ? "1" : "0"} color={bit(status, 12) ? "green" : undefined}>
              {intlFN(bit(status, 12) ? "motor.cmd.homingAttained" : "motor.cmd.homingNotAttained")}
            </Tag>
          )}
        </Space>
      )}
      {tab === k && <FieldList no={no} ods={TAB_ODS[k]} watchKey={`app_cmd_cfg_${k}`} />}
    </div>
  );

  return (
    <div style={{ padding: 8 }} data-testid="command-setting">
      <Tabs
        activeKey={tab}
        onChange={(k) => setTab(k as TabKey)}
        items={TABS.map((t) => ({
          key: t.key,
          label: `${intlFN(t.label)}${mode !== null && t.modes.includes(mode) ? intlFN("motor.cmd.currentMode") : ""}`,
          children: body(t.key),
        }))}
      />
      {dialog}
    </div>
  );
}

export default CommandSetting;
