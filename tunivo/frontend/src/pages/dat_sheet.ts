// A DAT sheet as rows. The program hands a sheet over as columns (head ->
// values); older callers and tests hand over rows. Either gives the rows.
export function sheetRows(sheet: unknown): Record<string, unknown>[] {
  if (Array.isArray(sheet)) return sheet.map((r) => (r && typeof r === "object" ? (r as Record<string, unknown>) : {}));
  if (!sheet || typeof sheet !== "object") return [];
  const cols = Object.entries(sheet as Record<string, unknown>).filter(([, v]) => Array.isArray(v)) as [string, unknown[]][];
  const n = Math.max(0, ...cols.map(([, v]) => v.length));
  return Array.from({ length: n }, (_, i) => Object.fromEntries(cols.map(([h, v]) => [h, v[i]])));
}
