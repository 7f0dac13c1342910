import { describe, expect, it } from "vitest";
import { addFirmwarePath, autoCheckUpdate, firmwarePaths, removeFirmwarePath, setAutoCheckUpdate } from "./storage";

function memory(init: Record<string, string> = {}) {
  const m = new Map(Object.entries(init));
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), m };
}

describe("browser storage", () => {
  it.each([
    [undefined, true],
    ["false", false],
    ["true", true],
    ["False", true],
    ["0", true],
  ])("auto_check_update %j: check at start %s", (v, want) => {
    expect(autoCheckUpdate(memory(v === undefined ? {} : { auto_check_update: v }))).toBe(want);
  });

  it("writes the update choice as true or false", () => {
    const s = memory();
    setAutoCheckUpdate(false, s);
    expect(s.m.get("auto_check_update")).toBe("false");
  });

  it.each([["not json"], ['{"a":1}'], ['["a", 3, null, "b"]']])("reads %j as a list of paths", (text) => {
    const got = firmwarePaths(memory({ firmware_paths: text }));
    expect(got).toEqual(text.startsWith("[") ? ["a", "b"] : []);
  });

  it("keeps the 10 most recent paths, each once, most recent last", () => {
    const s = memory();
    for (let i = 1; i <= 12; i++) addFirmwarePath(`f${i}.velor`, s);
    addFirmwarePath("f12.velor", s);
    expect(firmwarePaths(s)).toEqual(Array.from({ length: 10 }, (_, i) => `f${i + 3}.velor`));
    expect(removeFirmwarePath("f5.velor", s)).not.toContain("f5.velor");
    expect(JSON.parse(s.m.get("firmware_paths")!)).toHaveLength(9);
  });
});
