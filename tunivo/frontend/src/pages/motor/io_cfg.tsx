// Digital inputs and outputs: each pin's function (its DAT row), its state,
// polarity and validity, and a simulated state the drive uses instead of the
// pin.
import { Button, Checkbox, Space, Table } from "antd";
import { useEffect, useState, type HTMLAttributes, type ReactElement } from "react";
import { GetDatCFG } from "../../binding/app";
import { intlFN } from "../../app/lang";
import { useWatch } from "../../hooks/use_watch";
import { notifyError } from "../../services/notify";
import { bit, setBit } from "../../services/values";
import { useScreenProps } from "../params/screen_props";
import type { TabScreenProps } from "../tab_screen";
import { DatField, useDatRows, writeValue } from "./fields";
import { IO_OD, ioEntries, polarityOd, simulate, stateOd, type IoEntry } from "./io_rules";

const STATE_ODS = Object.values(IO_OD);

export function IoCfg(props: Partial<TabScreenProps>): ReactElement {
  const sp = useScreenProps(props, "dio");
  const no = sp.no;
  const [entries, setEntries] = useState<IoEntry[]>([]);
  const [chosen, setChosen] = useState<number[]>([]);
  useEffect(() => {
    if (!Number.isFinite(no)) return;
    GetDatCFG(no, "IO_Settings")
      .then((r) => {
        const got = ioEntries(r && r.ok ? r.data : null);
        for (const name of got.unknown) notifyError(`${name}: ${intlFN("motor.io.unknownKind")}`);
        setEntries(got.entries);
      })
      .catch(() => undefined);
  }, [no]);
  const fnOds = entries.map((e) => e.od);
  const rows = useDatRows(no, fnOds);
  const ivs = useWatch("dat_input_dio", Number.isFinite(no) ? [no] : [], [...fnOds, ...STATE_ODS]);
  const num = (od: number): number | null => {
    const v = ivs[String(od)];
    return v?.ok && Number.isFinite(Number(v.data)) ? Number(v.data) : null;
  };

  const setSim = async (es: IoEntry[], on: boolean) => {
    for (const kind of ["in", "out"] as const) {
      const mine = es.filter((e) => e.kind === kind);
      if (!mine.length) continue;
      const od = kind === "in" ? IO_OD.diSimulation : IO_OD.doSimulation;
      let v = num(od) ?? 0;
      for (const e of mine) v = simulate(e, v, on).value;
      await writeValue(no, od, v, true);
    }
  };
  const setPolarity = async (e: IoEntry, on: boolean) => {
    const od = polarityOd(e.kind);
    await writeValue(no, od, setBit(num(od) ?? 0, e.n, on), true);
  };

  const table = (kind: IoEntry["kind"]) => {
    const list = entries.filter((e) => e.kind === kind);
    const sim = num(kind === "in" ? IO_OD.diSimulation : IO_OD.doSimulation) ?? 0;
    const state = num(stateOd(kind)) ?? 0;
    const pol = num(polarityOd(kind)) ?? 0;
    const valid = num(IO_OD.diValidity) ?? 0;
    return (
      <Table<IoEntry>
        size="small"
        rowKey="od"
        pagination={false}
        dataSource={list}
        rowSelection={{ selectedRowKeys: chosen, onChange: (k) => setChosen(k.map(Number)) }}
        onRow={(e) => ({ "data-io": e.name }) as HTMLAttributes<HTMLElement>}
        columns={[
          { title: intlFN("motor.common.name"), dataIndex: "name", width: 80 },
          { title: intlFN("motor.io.pin"), dataIndex: "pin", width: 70 },
          {
            title: `${intlFN("motor.io.virtual")}/${intlFN("motor.io.physical")}`,
            width: 90,
            render: (_: unknown, e: IoEntry) => (
              <span className="io-state">{bit(sim, e.n) ? intlFN("motor.io.virtual") : intlFN("motor.io.physical")}: {bit(state, e.n)}</span>
            ),
          },
          {
            title: intlFN("motor.io.simulate"),
            width: 70,
            render: (_: unknown, e: IoEntry) => (
              <Checkbox className="io-simulate" checked={bit(sim, e.n) === 1} onChange={(x) => void setSim([e], x.target.checked)} />
            ),
          },
          {
            title: intlFN("motor.io.polarity"),
            width: 80,
            render: (_: unknown, e: IoEntry) => (
              <Checkbox className="io-polarity" checked={bit(pol, e.n) === 1} onChange={(x) => void setPolarity(e, x.target.checked)} />
            ),
          },
          ...(kind === "in"
            ? [
                {
                  title: intlFN("motor.io.active"),
                  width: 60,
                  render: (_: unknown, e: IoEntry) => (
                    <Checkbox
                      className="io-valid"
                      checked={bit(valid, e.n) === 1}
                      onChange={(x) => void writeValue(no, IO_OD.diValidity, setBit(valid, e.n, x.target.checked), true)}
                    />
                  ),
                },
              ]
            : []),
          {
            title: "",
            render: (_: unknown, e: IoEntry) => {
              const ix = rows.get(e.od);
              return ix ? <DatField no={no} ix={ix} iv={ivs[String(e.od)]} label="" /> : null;
            },
          },
        ]}
      />
    );
  };

  const picked = entries.filter((e) => chosen.includes(e.od));
  return (
    <div style={{ padding: 8 }} data-testid="io-cfg">
      <Space style={{ marginBottom: 8 }}>
        <span>BatchOpt</span>
        <Button size="small" disabled={!picked.length} data-testid="io-batch-sim-on" onClick={() => void setSim(picked, true)}>
          {intlFN("motor.io.simulate")} ✓
        </Button>
        <Button size="small" disabled={!picked.length} data-testid="io-batch-sim-off" onClick={() => void setSim(picked, false)}>
          {intlFN("motor.io.simulate")} ✗
        </Button>
      </Space>
      <h4>{intlFN("motor.io.inputs")}</h4>
      {table("in")}
      <h4 style={{ marginTop: 12 }}>{intlFN("motor.io.outputs")}</h4>
      {table("out")}
    </div>
  );
}

export default IoCfg;
