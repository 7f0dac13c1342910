// The columns of the parameter list: which ones a list shows, their widths
// (the user's, per workspace tab, over the defaults), and the front-panel
// codes of a panel group's rows.
export type ColKey = "check" | "index" | "modbus" | "panel" | "desc" | "preset" | "current" | "max" | "min" | "unit" | "effect";

export const DEFAULT_WIDTHS: Record<ColKey, number> = {
  check: 32,
  index: 90,
  modbus: 90,
  panel: 90,
  desc: 200,
  preset: 150,
  current: 170,
  max: 90,
  min: 90,
  unit: 120,
  effect: 110,
};
export const MIN_WIDTH = 40;

export function columnsOf(modbus: boolean, panel: boolean): ColKey[] {
  const out: ColKey[] = ["check", "index"];
  if (modbus) out.push("modbus");
  if (panel) out.push("panel");
  out.push("desc", "preset", "current", "max", "min", "unit", "effect");
  return out;
}

// The description takes what the others leave, but never less than its width.
export function gridTemplate(cols: ColKey[], widths: Partial<Record<ColKey, number>>): string {
  return cols
    .map((c) => {
      const set = widths[c];
      const w = set === undefined ? DEFAULT_WIDTHS[c] : Math.max(MIN_WIDTH, set);
      return c === "desc" ? `minmax(${w}px, 1fr)` : `${w}px`;
    })
    .join(" ");
}

export interface Panel {
  Key: string;
  Segment?: Record<string, string> | null;
}

// The display code of each object of a panel group ("defaultGrp": of every
// panel); null when the group is no panel group.
export function panelSegments(panels: Panel[], grpKey: string): Map<number, string> | null {
  const hit = grpKey === "defaultGrp" ? panels : panels.filter((p) => p.Key === grpKey);
  if (!grpKey || hit.length === 0) return null;
  const m = new Map<number, string>();
  for (const p of hit) for (const [od, code] of Object.entries(p.Segment ?? {})) if (!m.has(Number(od))) m.set(Number(od), code);
  return m;
}

// A panel group's rows: only the panel's objects, in the order of their codes.
export function sortByPanel<T extends { index: number }>(rows: T[], seg: Map<number, string>): T[] {
  return rows
    .filter((r) => seg.has(r.index))
    .sort((a, b) => seg.get(a.index)!.localeCompare(seg.get(b.index)!, "en", { numeric: true }) || a.index - b.index);
}
