// The cells of a parameter row that more than one screen shows: the unit
// (with its choice), when a write takes effect, a DAT text, the value shown.
import { Select } from "antd";
import { intlFN } from "../../app/lang";
import type { DatIX } from "./dat_ix";
import { isRawUnit, unitParts } from "./units";

export function UnitLabel({ unit }: { unit: string }) {
  if (isRawUnit(unit)) return <>{intlFN("params.unit.internal")}</>;
  const p = unitParts(unit);
  return p ? (
    <>
      {p[0]}
      <sup>{p[1]}</sup>
    </>
  ) : (
    <>{unit}</>
  );
}

export function UnitCell({ units, unit, onChange }: { units: string[]; unit: string; onChange(u: string): void }) {
  if (units.length <= 1) return <UnitLabel unit={unit} />;
  return (
    <Select
      size="small"
      value={unit}
      style={{ width: "100%" }}
      onChange={onChange}
      options={units.map((u) => ({ value: u, label: <UnitLabel unit={u} /> }))}
    />
  );
}

export function effectText(ix: Pick<DatIX, "b" | "n">): string {
  if (ix.b) return intlFN("params.effect.afterRestart");
  if (ix.n) return intlFN("params.effect.afterDisable");
  return intlFN("params.effect.now");
}

// DAT texts are plain text; only their line breaks are kept.
export function DatText({ text }: { text: string | undefined }) {
  return <span style={{ whiteSpace: "pre-line" }}>{text ?? ""}</span>;
}
