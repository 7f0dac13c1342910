import { describe, expect, it } from "vitest";
import { crcOf, idleProgress, MAX_PATHS, nextProgress, parseDesc, readPaths, withPath, withoutPath } from "./firmware";

describe("firmware description", () => {
  it.each([
    ["Velor firmware TNV-S1 crc.1A2B3C4D 2026-12-01 models:TD3:TD5", "TNV-S1", "1A2B3C4D", ["TD3", "TD5"]],
    ["Velor firmware TNV-S1 crc.1A2B3C4D 2026-12-01 models:T.D3\r", "TNV-S1", "1A2B3C4D", ["TD3"]],
    // Fewer than six words: no models; fewer than four: no check code.
    ["Velor firmware TNV-S1 crc.FF", "TNV-S1", "FF", []],
    ["Velor firmware TNV-S1", "TNV-S1", "", []],
    ["Velor firmware TNV-S1 nodot x models:A", "TNV-S1", "", ["A"]],
    ["", "", "", []],
  ])("%s", (desc, id, checkCode, models) => {
    expect(parseDesc(desc)).toEqual({ id, checkCode, models });
  });

  it.each([
    ["1A2B3C4D", 0x1a2b3c4d],
    ["ffffffff", 0xffffffff],
    ["", 0],
    ["xyz", 0],
    ["123456789", 0],
  ])("check code %s is CRC %d", (code, crc) => expect(crcOf(code)).toBe(crc));
});

describe("recent firmware paths", () => {
  it("an eleventh path drops the oldest; a listed one changes nothing", () => {
    let list: string[] = [];
    for (let i = 0; i < MAX_PATHS; i++) list = withPath(list, `/f${i}.velor`);
    expect(withPath(list, "/f3.velor")).toBe(list);
    list = withPath(list, "/new.velor");
    expect(list).toHaveLength(MAX_PATHS);
    expect(list[0]).toBe("/f1.velor");
    expect(list.at(-1)).toBe("/new.velor");
    expect(withoutPath(list, "/f1.velor")).not.toContain("/f1.velor");
  });

  it.each([
    ['["/a.velor",3,"/b.velor"]', ["/a.velor", "/b.velor"]],
    ["{bad", []],
    ['{"a":1}', []],
    [null, []],
  ])("stored %s reads as %j", (stored, want) => {
    expect(readPaths({ getItem: () => stored })).toEqual(want);
  });
});

describe("download progress", () => {
  it("follows the steps and ends at 100 only without an error", () => {
    let p = idleProgress();
    p = nextProgress(p, "brush_handshake", null, "");
    expect(p.step).toBe(1);
    p = nextProgress(p, "brush_match_firmware", 9600, "");
    expect(p.baud).toBe(9600);
    p = nextProgress(p, "brush_write_eeprom", [4120, 12360], "");
    expect(p.percent).toBe(33);
    const failed = nextProgress(p, "brush_write_eeprom", null, "NG_CANCEL");
    expect(failed).toMatchObject({ step: 4, percent: 33, error: "NG_CANCEL" });
    const done = nextProgress(p, "brush_end", 1.25, "");
    expect(done).toMatchObject({ step: 5, percent: 100, elapsed: 1.25, error: "" });
    expect(nextProgress(p, "brush_end", 1.25, "NG_WRITE").percent).toBe(33);
  });
});
