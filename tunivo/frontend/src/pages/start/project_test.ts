import { describe, expect, it } from "vitest";
import { activeStamp, cfgOfDevDpj, savedSince } from "./project";
import type { DpjRecord } from "./scan";

describe("the open project taken back from the program", () => {
  // GetDevDPJ's record: the project record's keys, the configuration's, "active".
  const dev = {
    drk: "k1",
    name: "p",
    file_path: "/w/p.tnprj",
    updated_ts: 5,
    dtxs: [{ no: 3, mc_no: 3, name: "TD3-2R8", dat: "1.12.0.2" }],
    simulated_devices: null,
    conn: { com: "/dev/pts/4", baud_rate: 115200 },
    unitSettingCFG: null,
    active: true,
  };

  it("keeps the configuration, not the record, on its first device", () => {
    expect(cfgOfDevDpj(dev)).toEqual({
      dtxs: dev.dtxs,
      simulated_devices: [],
      conn: dev.conn,
      devNO: 3,
    });
  });

  it.each([
    ["no project", null],
    ["the program's refusal text", "NG_DEV_DPJ"],
    ["a project without devices", { ...dev, dtxs: [], simulated_devices: [] }],
  ])("%s gives nothing", (_why, data) => {
    expect(cfgOfDevDpj(data)).toBeNull();
  });

  it("an offline project has no connection and no drive to start on", () => {
    const got = cfgOfDevDpj({ ...dev, dtxs: null, conn: null, simulated_devices: [{ mc_no: 1, xn: "TD3-2R8" }] });
    expect(got).toMatchObject({ dtxs: [], conn: {}, devNO: null, simulated_devices: [{ mc_no: 1 }] });
  });
});

describe("whether a save wrote", () => {
  const list = (r: { drk: string; updated_ts: number } | null): DpjRecord[] => [
    { drk: "other", updated_ts: 9 },
    ...(r ? [{ active: true, ...r }] : []),
  ];
  it.each([
    ["a first save records the project", { drk: "", updated_ts: 0 }, { drk: "k", updated_ts: 7 }, true],
    ["a later save renews its time", { drk: "k", updated_ts: 7 }, { drk: "k", updated_ts: 8 }, true],
    ["a cancelled first save leaves it unrecorded", { drk: "", updated_ts: 0 }, { drk: "", updated_ts: 0 }, false],
    ["a cancelled save-as leaves its time", { drk: "k", updated_ts: 7 }, { drk: "k", updated_ts: 7 }, false],
    ["no project open afterwards", { drk: "k", updated_ts: 7 }, null, false],
  ])("%s", (_why, before, after, want) => {
    expect(savedSince(activeStamp(list(before)), activeStamp(list(after)))).toBe(want);
  });
});
