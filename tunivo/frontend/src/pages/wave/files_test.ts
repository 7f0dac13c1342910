import { describe, expect, it } from "vitest";
import type { DatIX } from "../params/dat_ix";
import { channelUnit } from "./convert";
import { forwardLevel, levelUnitOf, levelUnits, optionalObjects, rawLevel } from "./drive_ops";
import { edgeText, waveCsv, type CsvTexts } from "./csv";
import { configOf, isUnsaved, timeNames, type WaveRecord } from "./record";
import { parseSettingsFile, presetNameOfFile, settingsFileText } from "./settings_file";
import { fileInFolder, parseWaveFile, waveFileText } from "./wave_file";

const T: CsvTexts = {
  version: "软件版本",
  time: "时间",
  triggerSource: "触发源",
  triggerType: "触发类型",
  triggerLevel: "触发值",
  triggerOffset: "触发偏移",
  interval: "时间间隔",
  sampleCount: "采样个数",
  channelNo: "通道序号",
  object: "采样对象",
  objectIndex: "对象索引",
  channelUnit: "通道单位",
  index: "序号",
  none: "无",
  raw: "原值",
  rising: "上升沿",
  falling: "下降沿",
  both: "上下沿",
};

function wave(over: Partial<WaveRecord> = {}): WaveRecord {
  return {
    id: "i",
    name: "26-12-17 10-20-30",
    ts: "2026-12-17 10-20-30",
    type: "collect",
    data: { CH1: [1, 2, 3], CH2: [-4, 5] },
    chs: [],
    chIxs: [],
    deps: {},
    configs: [configOf("CH1", 0, undefined, 0x606c00), configOf("CH2", 1, undefined, 0x607a00)],
    timeGap: 2,
    collectNum: 3,
    xInterval: 0.02,
    maxXInterval: 0.02,
    start: 0,
    timeScale: 1,
    timeOffset: 0,
    triggerSource: 0,
    triggerEdge: 1,
    triggerLevel: 0,
    triggerOffset: 0,
    sampleTimeName: "",
    mark: false,
    delete: false,
    ...over,
  };
}

const names: Record<number, string> = { 0x606c00: 'Actual "velocity"', 0x607a00: "Target position", 0x606400: "Position" };

describe("CSV text", () => {
  const csv = (w: WaveRecord) =>
    waveCsv({
      wave: w,
      programVersion: "1.2.3",
      texts: T,
      nameOf: (od) => names[od] ?? "",
      shown: (ch) => ({ values: w.data[ch].map((v) => v * 10), unit: ch === "CH1" ? "rpm" : "RAW" }),
    });

  it("head, a block per channel, and converted values with gaps left empty", () => {
    expect(csv(wave())).toBe(
      [
        '"软件版本","1.2.3"',
        '"时间","2026-12-17 10-20-30"',
        "",
        '"触发源","无"',
        '"触发类型","上升沿"',
        '"触发值","0(原值)"',
        '"触发偏移","0"',
        "",
        '"时间间隔","125μs"',
        '"采样个数","3"',
        '"通道序号","CH1"',
        '"采样对象","Actual ""velocity"""',
        '"对象索引","0x606C00"',
        '"通道单位","rpm"',
        '"通道序号","CH2"',
        '"采样对象","Target position"',
        '"对象索引","0x607A00"',
        '"通道单位","RAW"',
        "",
        '"序号","CH1","CH2"',
        '"0","10","-40"',
        '"1","20","50"',
        '"2","30",""',
        "",
      ].join("\n"),
    );
  });

  it("a disabled channel is left out; a trigger source is named with its level's unit", () => {
    const w = wave({ triggerSource: 0x606400, triggerEdge: 9, triggerLevel: 12.5, triggerUnit: "mm", triggerOffset: -5 });
    w.configs[1].disabled = true;
    const lines = csv(w).split("\n");
    expect(lines.slice(3, 7)).toEqual(['"触发源","Position"', '"触发类型","上下沿"', '"触发值","12.5(mm)"', '"触发偏移","-5"']);
    expect(lines).toContain('"序号","CH1"');
    expect(lines.some((l) => l.includes("CH2"))).toBe(false);
  });

  it.each([
    [0b0000, "下降沿"],
    [0b0001, "上升沿"],
    [0b0110, "下降沿"],
    [0b1000, "上下沿"],
    [0b11001, "上下沿"],
  ])("trigger type of mode %i is %s", (mode, want) => expect(edgeText(mode, T)).toBe(want));
});

describe("wave files", () => {
  it("a file named a.scpwave comes back as wave a of type upload with a new id, not in the project", () => {
    const w = wave({ id: "old", mark: true, delete: true });
    const got = parseWaveFile(waveFileText(w), "/tmp/x/a.scpwave", "new")!;
    expect(got).toEqual({ ...w, id: "new", name: "a", type: "upload", mark: false, delete: false });
  });

  it.each(["not json", "[1,2]", "null", '"text"'])("%s is no wave file", (text) => {
    expect(parseWaveFile(text, "a.scpwave", "n")).toBeNull();
  });

  it("an imported wave is never an unsaved capture; a capture is until saved or deleted", () => {
    expect(isUnsaved(parseWaveFile(waveFileText(wave()), "a.scpwave", "n"))).toBe(false);
    expect(isUnsaved(wave())).toBe(true);
    expect(isUnsaved(wave({ mark: true }))).toBe(false);
    expect(isUnsaved(wave({ delete: true }))).toBe(false);
  });
});

describe("record names", () => {
  it("two-digit year in the name, four digits in the time stamp", () => {
    expect(timeNames(new Date(2026, 0, 5, 7, 8, 9))).toEqual({ name: "26-01-05 07-08-09", ts: "2026-01-05 07-08-09" });
  });
});

describe("sampling-settings files", () => {
  it("the new layout round-trips with its chosen objects", () => {
    const form = {
      takeSampleCycle: 2,
      takeSampleNum: 1000,
      triggerSource: 0x606c00,
      triggerEdge: 8 as const,
      triggerValue: 10,
      triggerOffset: 0,
      compareType: 1 as const,
      useMask: true,
      mask: 0xff,
      selectedIds: [0x606c00, 0x607a00],
    };
    const text = settingsFileText(form);
    expect(text.split("\n")[1]).toBe('  "takeSampleCycle": 2,');
    expect(parseSettingsFile(text)).toEqual({ ok: true, form });
  });

  it("the old layout: checked channels with an od, in channel order, and the CH fields dropped", () => {
    const old = {
      takeSampleCycle: 4,
      CH3: { checked: true, od: 0x607a00 },
      CH1: { checked: true, od: 0x606c00 },
      CH2: { checked: false, od: 0x606400 },
      CH4: { checked: true, od: 0 },
      CH8: { checked: true, od: 0x60ff00 },
    };
    expect(parseSettingsFile(JSON.stringify(old))).toEqual({
      ok: true,
      form: { takeSampleCycle: 4, selectedIds: [0x606c00, 0x607a00, 0x60ff00] },
    });
  });

  it.each([
    { text: "{oops", want: "parse" },
    { text: "", want: "parse" },
    { text: "{}", want: "empty" },
    { text: "null", want: "empty" },
    { text: "[]", want: "empty" },
  ])("$text gives $want", ({ text, want }) => {
    const got = parseSettingsFile(text);
    expect(got.ok).toBe(false);
    expect(!got.ok && got.kind).toBe(want);
    if (!got.ok && got.kind === "parse") expect(got.reason).not.toBe("");
  });

  it("a preset is named after the file up to its first dot", () => {
    expect(presetNameOfFile("/home/u/fast.v2.scpcfg")).toBe("fast");
  });
});

describe("channel values in their unit", () => {
  const ix = (rules: Record<string, string>, units: string[]): DatIX =>
    ({
      index: 0x606c00,
      ix_name: "v",
      data_type: "Integer32",
      formula: { formula_rules: [{ unit_trigger_formula: "", has_trigger: false, ix_units_rules: rules, ix_units: units }] },
    }) as unknown as DatIX;

  it("the forward formula over every value, unrounded, with a referenced object from the deps", () => {
    const u = channelUnit(ix({ "[RAW rpm]": "N*60/[60920120]" }, ["rpm"]), "rpm", { [0x609201]: 7 });
    expect(u.unit).toBe("rpm");
    expect(Array.from(u.convert([1, -7]))).toEqual([60 / 7, -60]);
  });

  it("a formula whose referenced value is missing leaves the values raw", () => {
    const u = channelUnit(ix({ "[RAW rpm]": "N*60/[60920120]" }, ["rpm"]), "rpm", {});
    expect(u.unit).toBe("RAW");
    expect(Array.from(u.convert([3]))).toEqual([3]);
  });

  it("a formula text outside the evaluator's grammar is never run", () => {
    (globalThis as { pwned?: boolean }).pwned = false;
    const u = channelUnit(ix({ "[RAW x]": "(globalThis.pwned=true)" }, ["x"]), "x", {});
    expect(Array.from(u.convert([2]))).toEqual([2]);
    expect((globalThis as { pwned?: boolean }).pwned).toBe(false);
  });
});

describe("the trigger level's unit", () => {
  const ix = {
    index: 0x606c00,
    ix_name: "v",
    data_type: "Integer32",
    formula: {
      formula_rules: [
        { unit_trigger_formula: "", has_trigger: false, ix_units_rules: { "[RAW rpm]": "N*60/[64100320]", "[rpm RAW]": "N*[64100320]/60" }, ix_units: ["rpm"] },
      ],
    },
  } as unknown as DatIX;
  const deps = { [0x641003]: 10000 };

  it.each([
    ["the chosen unit", "rpm", "rpm"],
    ["an unknown choice falls to the first", "mm", "rpm"],
    ["raw stays raw, with no unit", "RAW", ""],
  ])("%s", (_n, chosen, want) => {
    expect(levelUnitOf(ix, deps, chosen)).toBe(want);
  });

  it("an object without a row has no units; the level is written as given", () => {
    expect(levelUnits(undefined, {})).toEqual([]);
    expect(levelUnitOf(undefined, {}, "rpm")).toBe("");
    expect(rawLevel(12.4, "rpm", undefined, {})).toBe(12);
  });

  it("a level in rpm is written raw and read back in rpm", () => {
    expect(rawLevel(60, "rpm", ix, deps)).toBe(10000);
    expect(forwardLevel(10000, "rpm", ix, deps)).toBe(60);
  });
});

describe("the optional objects", () => {
  const row = (index: number, data_type: string, r = true) => ({ index, data_type, r, ix_name: "" }) as unknown as DatIX;

  it("are the readable integer objects of up to 32 bits that are neither common nor the scope's own, in index order", () => {
    const rows = [
      row(0x60410010 >>> 8, "Unsigned16"),
      row(0x606300, "Integer32"),
      row(0x20100d, "Unsigned16"),
      row(0x100800, "Visible String"),
      row(0x201000, "Integer64"),
      row(0x604000, "Unsigned16", false),
      row(0x230008, "Unsigned16"),
      row(0x200101, "Integer8"),
    ];
    expect(optionalObjects(rows, [0x604100]).map((r) => r.index)).toEqual([0x200101, 0x20100d, 0x606300]);
  });
});

describe("a wave's file in a chosen folder", () => {
  it.each([
    ["/home/u/out", "26-12-17 14-05-01", "/home/u/out/26-12-17 14-05-01"],
    ["/home/u/out/", "w1", "/home/u/out/w1"],
    ["/home/u/out", "../../.bashrc", null],
    ["/home/u/out", "a/b", null],
    ["/home/u/out", "a\\b", null],
    ["/home/u/out", "x\u0000y", null],
  ])("%s + %j", (dir, name, want) => {
    expect(fileInFolder(dir, name)).toBe(want);
  });
});
