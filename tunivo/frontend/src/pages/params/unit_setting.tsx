// User units: position, speed and acceleration units and the feed, kept in
// the project and handed to the program, which converts the listed objects.
import { Button, Form, InputNumber, Select, Space } from "antd";
import { useEffect, useRef, useState } from "react";
import { useSelector } from "react-redux";
import { ResetUserUnitSetting, SetUserUnitSetting } from "../../binding/app";
import { intlFN } from "../../app/lang";
import { useMcApp } from "../../app/options";
import { useIVs } from "../../hooks/use_ivs";
import { notifyError } from "../../services/notify";
import { lazyLoadIv, models, store, type RootState } from "../../store";
import type { UnitSettingCFG } from "../../store/models/serv_cfg";
import type { TabScreenProps } from "../tab_screen";
import { Direction } from "./direction";
import { shortReply } from "./reply_text";
import { useScreenProps } from "./screen_props";
import { choosePosition, encoderRaw, feedConstantOf, feedOf, groupOf, UNIT_GROUPS } from "./user_units";

const ENC_RAW = 0x641004;
const ENC_USED = 0x641003;
const SIM_INC = 0x64101f;
const CHECK_MS = 2000;

export function UnitSetting(props: Partial<TabScreenProps>) {
  const sp = useScreenProps(props, "user_unit");
  const app = useMcApp();
  const cfg = useSelector((s: RootState) => s.servCFG.unitSettingCFG);
  const [draft, setDraft] = useState<UnitSettingCFG>(cfg);
  const [errs, setErrs] = useState<Record<string, string>>({});
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const ivs = useIVs([sp.no], [ENC_RAW, ENC_USED, SIM_INC]);
  useEffect(() => {
    for (const od of [ENC_RAW, ENC_USED, SIM_INC]) lazyLoadIv(sp.no, od);
  }, [sp.no]);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);

  const validate = (d: UnitSettingCFG): Record<string, string> => {
    const e: Record<string, string> = {};
    const fields: [keyof UnitSettingCFG, Parameters<typeof intlFN>[0]][] = [
      ["feed_constant", "params.unit.feedConstant"],
      ["load_axis_rotation", "params.unit.loadRotation"],
      ["feed", "params.unit.feed"],
    ];
    for (const [k, label] of fields) if (!(Number(d[k]) > 0)) e[k] = intlFN("params.unit.mustBePositive", { label: intlFN(label) });
    return e;
  };

  const change = (p: Partial<UnitSettingCFG>) => {
    setDraft((d) => {
      const n = { ...d, ...p };
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => setErrs(validate(n)), CHECK_MS);
      return n;
    });
  };

  const enable = async (on: boolean) => {
    const next = { ...draft, enable: on };
    store.dispatch(models.servCFG.actions.setUnitSetting(next));
    let r;
    if (on) {
      const e = validate(next);
      setErrs(e);
      if (Object.keys(e).length) return;
      r = await SetUserUnitSetting(sp.no, next.feed, next.position_unit, next.speed_unit, next.acceleration_unit).catch(() => null);
    } else {
      r = await ResetUserUnitSetting(sp.no).catch(() => null);
    }
    if (!r || !r.ok) {
      notifyError(shortReply(r?.data));
      return;
    }
    app.reload();
  };

  const g = groupOf(draft.position_unit) ?? UNIT_GROUPS[UNIT_GROUPS.length - 1];
  const val = (od: number) => {
    const v = ivs[String(od)];
    return v?.ok ? Number(v.data) : undefined;
  };
  const raw = val(ENC_RAW);
  return (
    <Form layout="horizontal" labelCol={{ span: 6 }} style={{ maxWidth: 640, padding: 16 }} data-testid="unit-setting">
      <Form.Item label={intlFN("params.col.unit")}>
        <Space>
          <Select
            style={{ width: 110 }}
            value={draft.position_unit}
            options={UNIT_GROUPS.flatMap((x) => x.position).map((u) => ({ value: u, label: u }))}
            onChange={(u) => change(choosePosition(u))}
            data-testid="unit-position"
          />
          <Select style={{ width: 110 }} value={draft.speed_unit} options={g.speed.map((u) => ({ value: u, label: u }))} onChange={(u) => change({ speed_unit: u })} />
          <Select
            style={{ width: 110 }}
            value={draft.acceleration_unit}
            options={g.acceleration.map((u) => ({ value: u, label: u }))}
            onChange={(u) => change({ acceleration_unit: u })}
          />
        </Space>
      </Form.Item>
      <Form.Item label={intlFN("params.unit.feedConstant")} validateStatus={errs.feed_constant ? "error" : ""} help={errs.feed_constant}>
        <InputNumber
          value={draft.feed_constant}
          onChange={(v) => change({ feed_constant: Number(v), feed: feedOf(Number(v), draft.load_axis_rotation) })}
        />
      </Form.Item>
      <Form.Item label={intlFN("params.unit.loadRotation")} validateStatus={errs.load_axis_rotation ? "error" : ""} help={errs.load_axis_rotation}>
        <InputNumber
          value={draft.load_axis_rotation}
          onChange={(v) => change({ load_axis_rotation: Number(v), feed: feedOf(draft.feed_constant, Number(v)) })}
        />
      </Form.Item>
      <Form.Item label={intlFN("params.unit.feed")} validateStatus={errs.feed ? "error" : ""} help={errs.feed}>
        <InputNumber
          value={draft.feed}
          onChange={(v) => change({ feed: Number(v), feed_constant: feedConstantOf(Number(v), draft.load_axis_rotation) })}
        />
      </Form.Item>
      <Form.Item label={intlFN("params.unit.encoderRaw")}>{raw === undefined ? "-" : `${encoderRaw(raw)} inc/r`}</Form.Item>
      <Form.Item label={intlFN("params.unit.encoderUsed")}>{val(ENC_USED) === undefined ? "-" : `${val(ENC_USED)} inc/r`}</Form.Item>
      <Form.Item label={intlFN("params.unit.simIncrement")}>{val(SIM_INC) ?? "-"}</Form.Item>
      <Form.Item label={intlFN("params.unit.direction")}>
        <Direction no={sp.no} />
      </Form.Item>
      <Space>
        <Button type="primary" disabled={cfg.enable} onClick={() => enable(true)} data-testid="unit-enable">
          {intlFN("params.unit.enable")}
        </Button>
        <Button disabled={!cfg.enable} onClick={() => enable(false)} data-testid="unit-disable">
          {intlFN("params.unit.disable")}
        </Button>
      </Space>
    </Form>
  );
}

export default UnitSetting;
