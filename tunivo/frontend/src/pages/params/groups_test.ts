import { describe, expect, it } from "vitest";
import type { GrpCfgItem } from "../../binding/types";
import { moveGroup, newChildGroup, newRootGroup, type DropPosition } from "./groups";

const tree: GrpCfgItem[] = [
  { key: "defaultGrp", label: "默认", read_only: true, children: [{ key: "p1", label: "P1", read_only: true }] },
  { key: "var_grp:100", label: "Var", read_only: true },
  {
    key: "root1",
    label: "自定义组1",
    children: [
      { key: "root1-child1", label: "自定义组1" },
      { key: "root1-child4", label: "自定义组7" },
    ],
  },
  { key: "root3", label: "自定义组x", children: [{ key: "root3-child1", label: "c" }] },
];

describe("group tree", () => {
  it("numbers new groups one past the largest of their form", () => {
    expect(newRootGroup(tree, "自定义组")).toMatchObject({ key: "root4", label: "自定义组2" });
    expect(newChildGroup(tree[2], "自定义组")).toMatchObject({ key: "root1-child5", label: "自定义组8" });
    expect(newRootGroup([], "自定义组")).toMatchObject({ key: "root1", label: "自定义组1" });
  });

  const order = (t: GrpCfgItem[] | null) => t && t.map((g) => `${g.key}[${(g.children ?? []).map((c) => c.key).join(",")}]`);
  it.each<[string, string, DropPosition, string[] | null]>([
    ["root3", "root1", "before", ["defaultGrp[p1]", "var_grp:100[]", "root3[root3-child1]", "root1[root1-child1,root1-child4]"]],
    ["root1", "root3", "inside", null],
    ["root1", "defaultGrp", "before", null],
    ["root1-child4", "root1-child1", "before", ["defaultGrp[p1]", "var_grp:100[]", "root1[root1-child4,root1-child1]", "root3[root3-child1]"]],
    ["root1-child1", "root1", "inside", ["defaultGrp[p1]", "var_grp:100[]", "root1[root1-child4,root1-child1]", "root3[root3-child1]"]],
    ["root1-child1", "root3-child1", "after", null],
    ["root1-child1", "root3", "inside", null],
    ["p1", "root1", "inside", null],
  ])("%s dropped %s %s", (drag, drop, pos, want) => {
    expect(order(moveGroup(tree, drag, drop, pos))).toEqual(want);
  });
});
