import { describe, expect, it } from "vitest";
import { joinWatch, selectForMenu, selectRows } from "./selection";

const order = [10, 20, 30, 40, 50];

describe("row selection", () => {
  it.each([
    { why: "a click selects one", sel: [10, 30], clicked: 40, ctrl: false, shift: false, want: [40] },
    { why: "Control adds", sel: [10], clicked: 40, ctrl: true, shift: false, want: [10, 40] },
    { why: "Control removes", sel: [10, 40], clicked: 40, ctrl: true, shift: false, want: [10] },
    { why: "Shift spans up to the clicked row", sel: [20], clicked: 40, ctrl: false, shift: true, want: [20, 30, 40] },
    { why: "Shift spans the selection around the clicked row", sel: [10, 50], clicked: 30, ctrl: false, shift: true, want: [10, 20, 30, 40, 50] },
    { why: "Shift with nothing selected", sel: [], clicked: 30, ctrl: false, shift: true, want: [30] },
  ])("$why", ({ sel, clicked, ctrl, shift, want }) => {
    expect(selectRows(order, sel, clicked, ctrl, shift)).toEqual(want);
  });

  it("keeps the selection for a right click on a selected row", () => {
    expect(selectForMenu([10, 20], 20)).toEqual([10, 20]);
    expect(selectForMenu([10, 20], 30)).toEqual([30]);
  });

  it("adds to a watch list once each, other devices untouched", () => {
    expect(joinWatch({ "1": [10], "2": [5] }, 1, [10, 20])).toEqual({ "1": [10, 20], "2": [5] });
    expect(joinWatch({}, 3, [7])).toEqual({ "3": [7] });
  });
});
