import { describe, expect, it } from "vitest";
import type { RunningTabState } from "../../../store/models/small";
import { closeTargets, closeWithChecks, moveTab, openExclusive, openTab, removeTabs, type CloseVariant } from "./tabs_model";

const S = (left: string[], right: string[], la = "", ra = "", last = ""): RunningTabState => [left, right, la, ra, last];
const on = "1::SN::tune_on";
const off = "1::SN::tune_off";

describe("opening", () => {
  it.each([
    ["a new tab goes to the left and is active", S(["a"], ["b"], "a", "b", "a"), "c", S(["a", "c"], ["b"], "c", "b", "c")],
    ["an open left tab is activated", S(["a", "c"], [], "c", "", "c"), "a", S(["a", "c"], [], "a", "", "a")],
    ["an open right tab is activated where it is", S(["a"], ["b", "d"], "a", "b", "a"), "d", S(["a"], ["b", "d"], "a", "d", "d")],
  ])("%s", (_n, s, key, want) => {
    expect(openTab(s, key)).toEqual(want);
  });
});

describe("moving", () => {
  it.each([
    ["left to right", S(["a", "b"], [], "a", "", "a"), "a", "right", S(["b"], ["a"], "b", "a", "a")],
    ["right to left", S(["a"], ["b", "c"], "a", "b", "b"), "b", "left", S(["a", "b"], ["c"], "b", "c", "b")],
    ["the last left tab: the right tabs move into the left", S(["a"], ["b"], "a", "b", "a"), "a", "right", S(["b", "a"], [], "a", "", "a")],
    ["to its own pane changes nothing", S(["a"], ["b"], "a", "b", "a"), "b", "right", S(["a"], ["b"], "a", "b", "a")],
  ] as const)("%s", (_n, s, key, to, want) => {
    expect(moveTab(s, key, to)).toEqual(want);
  });
});

describe("closing", () => {
  const s = S(["a", "b", "c", "d"], ["x", "y"], "c", "y", "c");
  it.each([
    ["self", "c", ["c"]],
    ["left", "c", ["a", "b"]],
    ["right", "c", ["d"]],
    ["all", "c", ["a", "b", "c", "d"]],
    ["others", "c", ["a", "b", "d"]],
    ["others", "x", ["y"]],
    ["left", "a", []],
  ] as const)("%s of %s names %j", (variant, key, want) => {
    expect(closeTargets(s, key, variant as CloseVariant)).toEqual(want);
  });

  it.each([
    ["the active tab: its right neighbour takes over", ["c"], S(["a", "b", "d"], ["x", "y"], "d", "y", "d")],
    ["the last of a pane: the one before", ["d"], S(["a", "b", "c"], ["x", "y"], "c", "y", "c")],
    ["the whole left pane: the right tabs move in", ["a", "b", "c", "d"], S(["x", "y"], [], "y", "", "y")],
    ["everything", ["a", "b", "c", "d", "x", "y"], S([], [], "", "", "")],
  ])("removing %s", (_n, keys, want) => {
    expect(removeTabs(s, keys)).toEqual(want);
  });

  it("keeps the tabs whose checks refuse", async () => {
    const refusesB = async (keys: string[]) => keys.filter((k) => k !== "b");
    expect(await closeWithChecks(s, "c", "all", refusesB)).toEqual(S(["b"], ["x", "y"], "b", "y", "b"));
  });
});

describe("online and offline tuning exclude each other", () => {
  const allow = async (keys: string[]) => keys;
  const refuse = async () => [];

  it("opening one closes the other first", async () => {
    expect(await openExclusive(S([on, "a"], [], on, "", on), off, allow)).toEqual(S(["a", off], [], off, "", off));
  });

  it("stops, changing nothing, when the other refuses", async () => {
    const s = S(["a"], [on], "a", on, on);
    expect(await openExclusive(s, off, refuse)).toBeNull();
  });

  it("of another device does not count", async () => {
    const s = S(["2::-::tune_on"], [], "2::-::tune_on", "", "");
    let asked = false;
    const next = await openExclusive(s, off, async (k) => ((asked = true), k));
    expect(asked).toBe(false);
    expect(next?.[0]).toEqual(["2::-::tune_on", off]);
  });
});
