// Gantry pairs: the synchronisation settings, the deviation and both axes'
// monitors, and the alignment run.
import { Button, Card, Space } from "antd";
import type { ReactElement } from "react";
import { intlFN, type MessageId } from "../../app/lang";
import { useWatch } from "../../hooks/use_watch";
import { OD } from "../../services/od";
import { notifyError } from "../../services/notify";
import { readInt } from "../navi/commands/drive_steps";
import { useScreenProps } from "../params/screen_props";
import type { TabScreenProps } from "../tab_screen";
import { FieldList, writeValue } from "./fields";
import { useIoGuard } from "./io_conflict";

const G = (s: number) => 0x309000 + s;
const MODE_OD = 0x606000;
const ALIGN_START_OD = G(0x16);
const POSITION_MODE = 1;

const SETTINGS: [number, MessageId][] = [
  [0x2ff014, "motor.gantry.params"],
  [G(0x06), "motor.gantry.axisRole"],
  [G(0x07), "motor.gantry.type"],
  [G(0x08), "motor.gantry.syncDirection"],
  [G(0x09), "motor.gantry.posKp"],
  [G(0x0a), "motor.gantry.posKi"],
  [G(0x0b), "motor.gantry.velKp"],
  [G(0x0c), "motor.gantry.velKi"],
  [G(0x0d), "motor.gantry.deviationClear"],
];
const DEVIATION: [number, MessageId][] = [
  [G(0x0e), "motor.gantry.deviationAlarm"],
  [G(0x0f), "motor.gantry.deviation"],
];
const ALIGN: [number, MessageId][] = [
  [G(0x10), "motor.gantry.alignMode"],
  [G(0x11), "motor.gantry.homingConfig"],
  [G(0x12), "motor.gantry.alignTorque"],
  [G(0x13), "motor.gantry.alignSpeed"],
  [G(0x14), "motor.gantry.alignCount"],
  [G(0x15), "motor.gantry.alarmTimeout"],
];
const MASTER: [number, MessageId][] = [
  [G(0x17), "motor.gantry.actualPosition"],
  [OD.actualVelocity, "motor.gantry.actualVelocity"],
  [OD.actualCurrent, "motor.gantry.actualCurrent"],
];
const SLAVE: [number, MessageId][] = [[G(0x18), "motor.gantry.actualPosition"]];

const list = (no: number, key: string, items: [number, MessageId][]) => (
  <FieldList no={no} watchKey={`gantry_${key}`} ods={items.map((i) => i[0])} labels={Object.fromEntries(items.map(([od, m]) => [od, intlFN(m)]))} />
);

export function Gantry(props: Partial<TabScreenProps>): ReactElement {
  const sp = useScreenProps(props, "gantry");
  const no = sp.no;
  const { guard, dialog } = useIoGuard(no);
  useWatch("dat_input_gantry", Number.isFinite(no) ? [no] : [], [OD.statusWord, MODE_OD]);

  // The alignment runs in position mode.
  const toPositionMode = async (): Promise<boolean> => {
    if ((await readInt(no, MODE_OD)) === POSITION_MODE) return true;
    if (!(await writeValue(no, MODE_OD, POSITION_MODE, true))) {
      notifyError(intlFN("motor.gantry.modeWriteFailed"));
      return false;
    }
    if ((await readInt(no, MODE_OD)) !== POSITION_MODE) {
      notifyError(intlFN("motor.gantry.modeSetFailed"));
      return false;
    }
    return true;
  };
  const align = async (on: boolean) => {
    if (on && !(await toPositionMode())) return;
    await writeValue(no, ALIGN_START_OD, on ? 1 : 0);
  };

  return (
    <div style={{ padding: 8 }} data-testid="gantry">
      <Card size="small" title={intlFN("motor.gantry.params")}>
        {list(no, "params", SETTINGS)}
      </Card>
      <Card size="small" title={intlFN("motor.gantry.deviationMonitor")} style={{ marginTop: 8 }}>
        {list(no, "deviation", DEVIATION)}
      </Card>
      <Space align="start" style={{ marginTop: 8 }}>
        <Card size="small" title={intlFN("motor.gantry.masterMonitor")}>
          {list(no, "master", MASTER)}
        </Card>
        <Card size="small" title={intlFN("motor.gantry.slaveMonitor")}>
          {list(no, "slave", SLAVE)}
        </Card>
      </Space>
      <Card size="small" title={intlFN("motor.gantry.alignParams")} style={{ marginTop: 8 }}>
        {list(no, "align", ALIGN)}
        <Space>
          <Button type="primary" data-testid="gantry-align-start" onClick={() => void align(true)}>
            {intlFN("motor.gantry.alignStart")}
          </Button>
          <Button data-testid="gantry-align-stop" onClick={() => void align(false)}>
            {intlFN("motor.gantry.alignStop")}
          </Button>
          <Button data-testid="gantry-enable" onClick={() => void guard(async () => void (await writeValue(no, OD.enable, 1)))}>
            {intlFN("motor.gantry.enable")}
          </Button>
          <Button data-testid="gantry-disable" onClick={() => void writeValue(no, OD.enable, 0)}>
            {intlFN("motor.gantry.disable")}
          </Button>
        </Space>
      </Card>
      {dialog}
    </div>
  );
}

export default Gantry;
