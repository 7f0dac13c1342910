// Editors of the preset of a "selects" or "bits" row: options are chosen
// instead of typed, and the value they make is confirmed as one.
import { Button, Checkbox, Space } from "antd";
import { useState } from "react";
import { intlFN } from "../../app/lang";
import type { UxEntry } from "./dat_ix";
import { bitFields, decodeSelects, fieldValue, parseFieldText, selectGroups, selectsValue, setField, toggleSelect } from "./widgets";

export function SelectsEditor(p: { entries: UxEntry[]; value: number; onDone(v: number | null): void }) {
  const groups = selectGroups(p.entries);
  const [cur, setCur] = useState(() => decodeSelects(groups, p.value));
  return (
    <div className="ix-widget-editor" data-testid="selects-editor" style={{ maxWidth: 360 }}>
      {groups.map((g, gi) => (
        <div key={g.title || gi} style={{ marginBottom: 6 }}>
          {g.title && <div style={{ fontWeight: 600 }}>{g.title}</div>}
          <Space wrap>
            {g.options.map((o) => (
              <Checkbox
                key={o.value}
                data-value={o.value.toString(16).toUpperCase().padStart(4, "0")}
                checked={cur?.group === gi && cur.chosen.includes(o.value)}
                onChange={() => setCur(toggleSelect(cur, gi, o.value))}
              >
                {o.label}
              </Checkbox>
            ))}
          </Space>
        </div>
      ))}
      <Done value={selectsValue(groups, cur)} onDone={p.onDone} />
    </div>
  );
}

export function BitsEditor(p: { entries: UxEntry[]; value: number; onDone(v: number | null): void }) {
  const fields = bitFields(p.entries);
  const [v, setV] = useState(Number.isFinite(p.value) ? p.value : 0);
  const [typed, setTyped] = useState<Record<string, string>>({});
  const [bad, setBad] = useState("");
  const put = (key: string, x: number) => {
    const f = fields.find((y) => y.key === key)!;
    const n = setField(v, f, x);
    if (n === "NG_VAL_NAN") setBad(key);
    else {
      setBad("");
      setV(n);
    }
  };
  return (
    <div className="ix-widget-editor" data-testid="bits-editor" style={{ maxWidth: 360 }}>
      {fields.map((f) => {
        const x = fieldValue(v, f);
        return (
          <div key={f.key} style={{ display: "flex", gap: 8, alignItems: "center", marginBottom: 4 }}>
            <span style={{ minWidth: 110 }}>{f.key.split(":").slice(0, f.hex ? -1 : undefined).join(":")}</span>
            {f.options ? (
              <select data-field={f.key} value={String(x)} onChange={(e) => put(f.key, Number(e.target.value))}>
                {!Object.hasOwn(f.options, String(x)) && <option value={String(x)}>{x}</option>}
                {Object.entries(f.options).map(([k, t]) => (
                  <option key={k} value={k}>
                    {k}:{t}
                  </option>
                ))}
              </select>
            ) : (
              <input
                data-field={f.key}
                style={{ width: 90, borderColor: bad === f.key ? "#cf1322" : undefined }}
                value={typed[f.key] ?? (f.hex ? x.toString(16).toUpperCase() : String(x))}
                onChange={(e) => {
                  setTyped((t) => ({ ...t, [f.key]: e.target.value }));
                  put(f.key, parseFieldText(e.target.value, f.hex));
                }}
              />
            )}
          </div>
        );
      })}
      <Done value={bad ? NaN : v} onDone={p.onDone} />
    </div>
  );
}

function Done(p: { value: number; onDone(v: number | null): void }) {
  return (
    <Space style={{ marginTop: 6 }}>
      <Button size="small" type="primary" disabled={!Number.isFinite(p.value)} onClick={() => p.onDone(p.value)} data-testid="widget-ok">
        {intlFN("params.widget.ok")}
      </Button>
      <Button size="small" onClick={() => p.onDone(null)}>
        {intlFN("params.widget.cancel")}
      </Button>
    </Space>
  );
}
