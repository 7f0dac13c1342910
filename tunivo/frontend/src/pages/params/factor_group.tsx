// The factor group: the SI-unit objects edited byte by byte, and the ratios
// of encoder, gearing and feed typed as fractions.
import { Form, Input, InputNumber, Select } from "antd";
import { useEffect, useState } from "react";
import { WriteODVal } from "../../binding/app";
import { intlFN, type MessageId } from "../../app/lang";
import { useIVs } from "../../hooks/use_ivs";
import { notifyError, notifySuccess } from "../../services/notify";
import { lazyLoadIv } from "../../store";
import type { TabScreenProps } from "../tab_screen";
import { Direction } from "./direction";
import { ACC_CODES, getByte, POSITION_CODES, power, setByte, setPower, TIME_CODES, unitText } from "./factor";
import { refreshValues } from "./refresh";
import { shortReply } from "./reply_text";
import { useScreenProps } from "./screen_props";

interface SiObject {
  od: number;
  dimByte: number;
  codes: Record<number, string>;
  power: MessageId;
  dim: MessageId;
  current: MessageId;
}

const SI: SiObject[] = [
  { od: 0x60a800, dimByte: 1, codes: POSITION_CODES, power: "params.factor.posPower", dim: "params.factor.posDim", current: "params.factor.posUnit" },
  { od: 0x60a900, dimByte: 2, codes: TIME_CODES, power: "params.factor.velPower", dim: "params.factor.velDim", current: "params.factor.velUnit" },
  { od: 0x60aa00, dimByte: 2, codes: ACC_CODES, power: "params.factor.accPower", dim: "params.factor.accDim", current: "params.factor.accUnit" },
];

// The unit the object gives: the position unit with its power, per time for
// velocity and acceleration, as the program converts values with it.
function currentUnit(s: SiObject, v: number): string {
  const base = unitText(power(v), POSITION_CODES[getByte(v, 1)]);
  if (s.od === 0x60a800) return base;
  if (s.od === 0x60a900) return `${base}/${TIME_CODES[getByte(v, 2)] ?? "s"}`;
  return `${base}/s²`;
}

const RATIOS: { label: MessageId; num: number; den: number }[] = [
  { label: "params.factor.encoder", num: 0x608f01, den: 0x608f02 },
  { label: "params.factor.gear", num: 0x609101, den: 0x609102 },
  { label: "params.unit.feedConstant", num: 0x609201, den: 0x609202 },
];

const ALL = [...SI.map((s) => s.od), ...RATIOS.flatMap((r) => [r.num, r.den])];

async function write(no: number, od: number, v: number): Promise<boolean> {
  const r = await WriteODVal(no, od, v).catch(() => null);
  if (!r || !r.ok) {
    notifyError(shortReply(r?.data));
    return false;
  }
  return true;
}

function Ratio({ no, num, den, a, b }: { no: number; num: number; den: number; a?: number; b?: number }) {
  const [text, setText] = useState("");
  useEffect(() => setText(a === undefined || b === undefined ? "" : `${a}/${b}`), [a, b]);
  const commit = async () => {
    const m = /^\s*(\d+)\s*\/\s*(\d+)\s*$/.exec(text);
    if (!m) return notifyError(intlFN("params.edit.badFormat"));
    const [x, y] = [Number(m[1]), Number(m[2])];
    // The numerator first, then the denominator, each only when changed.
    if (x !== a && !(await write(no, num, x))) return;
    if (y !== b && !(await write(no, den, y))) return;
    await refreshValues(no, [num, den]);
    notifySuccess();
  };
  return <Input style={{ width: 180 }} value={text} onChange={(e) => setText(e.target.value)} onPressEnter={commit} onBlur={commit} />;
}

// The power is written once typed (Enter or leaving the field), not per key.
function PowerInput({ value, onCommit, testId }: { value?: number; onCommit(p: number): void; testId: string }) {
  const [text, setText] = useState<number | null>(value ?? null);
  useEffect(() => setText(value ?? null), [value]);
  const commit = () => {
    if (text !== null && text !== value && Number.isInteger(text)) onCommit(text);
  };
  return (
    <span data-testid={testId}>
      <InputNumber min={-128} max={127} value={text} onChange={(v) => setText(v)} onBlur={commit} onPressEnter={commit} />
    </span>
  );
}

export function FactorGroup(props: Partial<TabScreenProps>) {
  const sp = useScreenProps(props, "factor");
  const ivs = useIVs([sp.no], ALL);
  useEffect(() => {
    for (const od of ALL) lazyLoadIv(sp.no, od);
  }, [sp.no]);
  const val = (od: number) => {
    const v = ivs[String(od)];
    return v?.ok ? Number(v.data) : undefined;
  };
  const writeWhole = async (od: number, v: number) => {
    if (await write(sp.no, od, v)) notifySuccess();
    await refreshValues(sp.no, [od]);
  };

  return (
    <Form labelCol={{ span: 8 }} style={{ maxWidth: 640, padding: 16 }} data-testid="factor-group">
      {SI.map((s) => {
        const v = val(s.od);
        const code = v === undefined ? undefined : getByte(v, s.dimByte);
        return (
          <div key={s.od}>
            <Form.Item label={intlFN(s.power)}>
              <PowerInput
                testId={`power-${s.od.toString(16)}`}
                value={v === undefined ? undefined : power(v)}
                onCommit={(p) => v !== undefined && writeWhole(s.od, setPower(v, p))}
              />
            </Form.Item>
            <Form.Item label={intlFN(s.dim)}>
              <Select
                style={{ width: 120 }}
                value={code}
                options={Object.entries(s.codes).map(([c, u]) => ({ value: Number(c), label: u }))}
                onChange={(c) => v !== undefined && writeWhole(s.od, setByte(v, s.dimByte, c))}
              />
            </Form.Item>
            <Form.Item label={intlFN(s.current)}>
              <span data-testid={`unit-${s.od.toString(16)}`}>{v === undefined ? "-" : currentUnit(s, v)}</span>
            </Form.Item>
          </div>
        );
      })}
      {RATIOS.map((r) => (
        <Form.Item key={r.num} label={intlFN(r.label)}>
          <Ratio no={sp.no} num={r.num} den={r.den} a={val(r.num)} b={val(r.den)} />
        </Form.Item>
      ))}
      <Form.Item label={intlFN("params.unit.direction")}>
        <Direction no={sp.no} />
      </Form.Item>
    </Form>
  );
}

export default FactorGroup;
