import { beforeAll, describe, expect, it, vi } from "vitest";
import { guardKey } from "./keyguard";
import { initIntlFN } from "./lang";
import { runIxTabCloseFN, setIxTabCloseFN } from "./tab_close";
import { waveFaultText } from "./root_events";
import { parseZoom, readZoom, zoomStyle } from "./zoom";
import { getTabState, setTabState } from "../store/tab_state";

beforeAll(async () => {
  await initIntlFN("zh-CN");
});

describe("zoom", () => {
  it.each([
    [null, 100],
    ["", 100],
    ["abc", 100],
    ["-20", 100],
    ["0", 100],
    ["125", 125],
    [" 80 ", 80],
  ])("stored %j starts at %d", (text, want) => {
    expect(parseZoom(text)).toBe(want);
  });

  it("survives storage that refuses to be read", () => {
    expect(readZoom({ getItem: () => { throw new Error("denied"); } })).toBe(100);
  });

  it.each([
    [100, { transform: "", transformOrigin: "", width: "", height: "" }],
    [50, { transform: "scale(0.5)", transformOrigin: "0 0", width: "200%", height: "200%" }],
    [125, { transform: "scale(1.25)", transformOrigin: "0 0", width: "80%", height: "80%" }],
  ])("zoom %d styles the root as %j", (z, want) => {
    expect(zoomStyle(z)).toEqual(want);
  });
});

describe("key guard", () => {
  const ev = (key: string, target: unknown) => ({ key, target, preventDefault: vi.fn(), stopPropagation: vi.fn() });
  it.each([
    [" ", { tagName: "BUTTON" }, true],
    ["Enter", { tagName: "DIV" }, true],
    ["Enter", null, true],
    [" ", { tagName: "INPUT" }, false],
    ["Enter", { tagName: "textarea" }, false],
    [" ", { tagName: "DIV", isContentEditable: true }, false],
    ["a", { tagName: "BUTTON" }, false],
  ])("%j on %j swallowed: %s", (key, target, want) => {
    const e = ev(key, target);
    expect(guardKey(e)).toBe(want);
    expect(e.preventDefault).toHaveBeenCalledTimes(want ? 1 : 0);
    expect(e.stopPropagation).toHaveBeenCalledTimes(want ? 1 : 0);
  });
});

describe("tab close checks", () => {
  it("keeps a tab with any false answer; closing tabs lose checks and kept states", async () => {
    setIxTabCloseFN("t1", "a", async () => true);
    setIxTabCloseFN("t1", "b", () => undefined);
    setIxTabCloseFN("t2", "a", async () => true);
    setIxTabCloseFN("t2", "dirty", async () => false);
    setIxTabCloseFN("t3", "broken", async () => { throw new Error("x"); });
    setTabState("t1", "open", 1);
    setTabState("t2", "open", 2);
    expect(await runIxTabCloseFN(["t1", "t2", "t3", "t4"])).toEqual(["t1", "t3", "t4"]);
    expect(getTabState("t1", "open").found).toBe(false);
    expect(getTabState("t2", "open")).toEqual({ found: true, value: 2 });
    // t1's checks went with it; t2's stay.
    setIxTabCloseFN("t1", "late", async () => false);
    expect(await runIxTabCloseFN(["t1", "t2"])).toEqual([]);
  });
});

describe("continuous capture faults", () => {
  it.each([
    [1, "", "未读数据即将被覆盖，固件主动停采"],
    [5, "x", "超时断开"],
    [9, "NG_STREAM", "NG_STREAM"],
    [9, "", "error occurred during data acquisition"],
  ])("code %d, ng %j shows %j", (code, ng, want) => {
    expect(waveFaultText({ fault_code: code, ng })).toBe(want);
  });
});
