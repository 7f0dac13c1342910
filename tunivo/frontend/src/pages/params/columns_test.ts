import { describe, expect, it } from "vitest";
import { columnsOf, gridTemplate, panelSegments, sortByPanel, type Panel } from "./columns";

const panels: Panel[] = [
  { Key: "P000", Segment: { [0x606000]: "P00-10", [0x60fe00]: "P00-02", [0x624000]: "P00-01" } },
  { Key: "P100", Segment: { [0x610100]: "P01-00" } },
];

describe("list columns", () => {
  it.each([
    { why: "plain list", modbus: false, panel: false, want: "check index desc preset current max min unit effect" },
    { why: "the Modbus group", modbus: true, panel: false, want: "check index modbus desc preset current max min unit effect" },
    { why: "a panel group", modbus: false, panel: true, want: "check index panel desc preset current max min unit effect" },
  ])("$why", ({ modbus, panel, want }) => {
    expect(columnsOf(modbus, panel).join(" ")).toBe(want);
  });

  it("a user's width replaces the default, never below the minimum, and the description stretches", () => {
    const t = gridTemplate(["check", "index", "desc", "unit"], { index: 150, unit: 3, desc: 300 });
    expect(t).toBe("32px 150px minmax(300px, 1fr) 40px");
  });
});

describe("panel groups", () => {
  it.each([
    { why: "one panel", key: "P000", want: [[0x606000, "P00-10"], [0x60fe00, "P00-02"], [0x624000, "P00-01"]] },
    { why: "every panel", key: "defaultGrp", want: [[0x606000, "P00-10"], [0x60fe00, "P00-02"], [0x624000, "P00-01"], [0x610100, "P01-00"]] },
  ])("$why", ({ key, want }) => {
    expect([...panelSegments(panels, key)!.entries()].sort((a, b) => a[0] - b[0])).toEqual(want.sort((a, b) => (a[0] as number) - (b[0] as number)));
  });

  it.each(["", "root1", "var_grp:100", "P999"])("%j is no panel group", (key) => {
    expect(panelSegments(panels, key)).toBeNull();
  });

  it("rows keep only the panel's objects, in the numeric order of their codes", () => {
    const seg = panelSegments(panels, "P000")!;
    const rows = [0x610100, 0x624000, 0x606000, 0x60fe00].map((index) => ({ index }));
    // "P00-10" sorts after "P00-02", as the panel counts them.
    expect(sortByPanel(rows, seg).map((r) => seg.get(r.index))).toEqual(["P00-01", "P00-02", "P00-10"]);
  });
});
