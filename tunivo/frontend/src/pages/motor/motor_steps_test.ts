import { describe, expect, it } from "vitest";
import { LIBRARY_CODES, NO_MOTOR, packCode, restoredOnRestart, unpackCode } from "./motor_code";
import { applyMotor, switchToEncoder, switchToLibrary, type MotorPort } from "./motor_steps";

// A drive that records what the sequences do and refuses what it is told to.
function fakePort(opt: { refuse?: number[]; machineType?: number | null; failSave?: boolean } = {}) {
  const log: string[] = [];
  const port: MotorPort = {
    async write(od, value) {
      log.push(`w ${od.toString(16)}=${value}`);
      return opt.refuse?.includes(od) ? { ok: false, text: "0x06090030" } : { ok: true };
    },
    async read(od) {
      log.push(`r ${od.toString(16)}`);
      return opt.machineType === undefined ? 0x3056 : opt.machineType;
    },
    async saveMcParams() {
      log.push("saveMcParams");
      if (opt.failSave) throw new Error("busy");
    },
    async saveMcCtl() {
      log.push("saveMcCtl");
    },
    async reboot() {
      log.push("reboot");
    },
  };
  return { port, log };
}

describe("motor codes", () => {
  it.each([
    ["V0", 0x3056],
    ["VA", 0x4156],
    ["00", 0x3030],
    ["??", NO_MOTOR],
  ])("%s packs to %i with the first character low and back", (code, packed) => {
    expect(packCode(code)).toBe(packed);
    expect(unpackCode(packed)).toBe(code);
  });

  it("the library leaves out the codes it does not offer", () => {
    expect(LIBRARY_CODES).toHaveLength(10 + 4 + 7 + 4 + 2);
    for (const c of ["VE", "VF", "VN", "VS", "VX"]) expect(LIBRARY_CODES).not.toContain(c);
    expect(packCode("V")).toBeNull();
  });

  // The library's motor data come back at a restart; the user's settings and
  // everything written over a code outside the library stay.
  it.each([
    ["V0", 0x641005, true],
    ["VZ", 0x641023, true],
    ["V0", 0x641015, false],
    ["V0", 0x64101a, false],
    ["VE", 0x641005, false],
    ["00", 0x641005, false],
    ["V0", 0x641017, false],
  ])("over %s, %i is restored at a restart: %s", (code, od, restored) => {
    expect(restoredOnRestart(packCode(code), od)).toBe(restored);
  });
});

describe("switching the configuration mode", () => {
  it("to the library: mode, code, save, restart", async () => {
    const { port, log } = fakePort();
    expect(await switchToLibrary(port, 0x4156)).toEqual({ ok: true });
    expect(log).toEqual(["w 304106=1", "w 641001=16726", "saveMcParams", "reboot"]);
  });

  it.each([
    { why: "the mode refused", refuse: [0x304106], msg: "motor.switch.modeFailed", last: "w 304106=1" },
    { why: "the code refused", refuse: [0x641001], msg: "motor.switch.libraryWriteFailed", last: "w 641001=16726" },
  ])("to the library stops when $why, without a restart", async ({ refuse, msg, last }) => {
    const { port, log } = fakePort({ refuse });
    const r = await switchToLibrary(port, 0x4156);
    expect(r).toMatchObject({ ok: false, msg, reply: "0x06090030" });
    expect(log.at(-1)).toBe(last);
    expect(log).not.toContain("reboot");
  });

  it("to the encoder with a motor: both restarts and the control initialisation", async () => {
    const { port, log } = fakePort({ machineType: 0x3156 });
    expect(await switchToEncoder(port, 0x5151, 0x5856)).toEqual({ ok: true });
    expect(log).toEqual([
      "w 641026=20817",
      "w 304106=2",
      "w 641001=12336",
      "saveMcParams",
      "reboot",
      "r 641016",
      "saveMcCtl",
      "saveMcParams",
      "reboot",
      "w 2ff001=10",
    ]);
  });

  it.each([
    { why: "reports ??", machineType: NO_MOTOR },
    { why: "cannot be read", machineType: null },
  ])("to the encoder stops after the first restart when the motor $why", async ({ machineType }) => {
    const { port, log } = fakePort({ machineType });
    const r = await switchToEncoder(port, 0x5856, 0x5856);
    expect(r).toEqual({ ok: false, msg: "motor.switch.noMotor", detail: "motor.switch.checkEncoder" });
    expect(log.filter((l) => l === "reboot")).toHaveLength(1);
    expect(log).not.toContain("saveMcCtl");
    expect(log[0]).toBe("w 304106=2"); // the type did not change: not written
  });

  it("a failed save ends the sequence before the restart", async () => {
    const { port, log } = fakePort({ failSave: true });
    expect(await switchToLibrary(port, 0x3056)).toMatchObject({ ok: false, msg: "cmd.saveMcParamsFailed", reply: "busy" });
    expect(log).not.toContain("reboot");
  });
});

describe("applying motor parameters", () => {
  it("a field without a value is listed and the others are still written", async () => {
    const { port, log } = fakePort({ refuse: [0x64100c] });
    const r = await applyMotor(port, 0x3056, [
      { od: 0x641005, value: 4 },
      { od: 0x641009, value: "" },
      { od: 0x64100c, value: 3000 },
      { od: 0x64100d, value: undefined },
      { od: 0x64100e, value: "2900" },
    ]);
    expect(r).toEqual({
      ok: true,
      failures: [
        { od: 0x641009, reason: "", noValue: true },
        { od: 0x64100c, reason: "0x06090030", noValue: false },
        { od: 0x64100d, reason: "", noValue: true },
      ],
    });
    expect(log).toEqual(["w 304106=1", "w 641001=12374", "w 641005=4", "w 64100c=3000", "w 64100e=2900"]);
  });

  it("a refused code writes no parameter", async () => {
    const { port, log } = fakePort({ refuse: [0x641001] });
    const r = await applyMotor(port, 0x3056, [{ od: 0x641005, value: 4 }]);
    expect(r).toMatchObject({ ok: false, step: { msg: "motor.save.codeWriteFailed" } });
    expect(log).toEqual(["w 304106=1", "w 641001=12374"]);
  });
});
