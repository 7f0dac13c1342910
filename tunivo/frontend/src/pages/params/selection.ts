// Row selection of the parameter list: a click selects one row, Control adds
// or removes one, Shift takes the range spanning the selected rows and the
// clicked one (in list order).
export function selectRows(order: number[], selected: number[], clicked: number, ctrl: boolean, shift: boolean): number[] {
  if (shift) {
    const at = (od: number) => order.indexOf(od);
    const idx = [...selected, clicked].map(at).filter((i) => i >= 0);
    if (idx.length === 0) return [clicked];
    return order.slice(Math.min(...idx), Math.max(...idx) + 1);
  }
  if (ctrl) return selected.includes(clicked) ? selected.filter((x) => x !== clicked) : [...selected, clicked];
  return [clicked];
}

// A right click keeps a selection that holds the row, else selects the row.
export const selectForMenu = (selected: number[], clicked: number): number[] =>
  selected.includes(clicked) ? selected : [clicked];

// The device's watch list with the keys added once each.
export function joinWatch(lists: Record<string, unknown>, no: number, ods: number[]): Record<string, unknown> {
  const had = Array.isArray(lists[String(no)]) ? (lists[String(no)] as number[]) : [];
  return { ...lists, [String(no)]: [...had, ...ods.filter((od) => !had.includes(od))] };
}
