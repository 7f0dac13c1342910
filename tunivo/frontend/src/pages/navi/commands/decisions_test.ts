import { describe, expect, it } from "vitest";
import {
  afterMotorStop,
  disableStep,
  isEnableInput,
  mismatch,
  serialFormError,
  serialPieces,
  serialWrites,
  stationError,
} from "./decisions";

describe("disableStep", () => {
  // s: shutdown option, k: brake fitted, status after the write, brake: 0x2010:16.
  it.each([
    ["no delays, ready", 0, 0, 0x0231, 0, { kind: "ok" }],
    ["no delays, still on: an input holds it", 0, 0, 0x0237, 0, { kind: "failDin" }],
    ["stop delay, input bit 10", 1, 0, 0x0633, 0, { kind: "failDin" }],
    ["stop delay, ready at once", 2, 0, 0x0231, 0, { kind: "ok" }],
    ["stop delay, stopping", 1, 0, 0x0233, 0x10, { kind: "waitReady", message: "frame.disable.waitStop" }],
    ["brake, motor still turning", 0, 1, 0x0233, 0x10, { kind: "failDin" }],
    ["brake, ready", 0, 1, 0x0231, 0, { kind: "ok" }],
    ["brake, closing", 0, 1, 0x0233, 0, { kind: "waitReady", message: "frame.disable.waitBrake" }],
    ["both, input bit 10", 1, 1, 0x0633, 0x10, { kind: "failDin" }],
    ["both, motor turning", 1, 1, 0x0233, 0x10, { kind: "waitMotorThenBrake" }],
    ["both, stopped and ready", 1, 1, 0x0231, 0, { kind: "ok" }],
    ["both, stopped, brake closing", -1, 1, 0x0233, 0, { kind: "waitReady", message: "frame.disable.waitBrake" }],
    ["brake value other than 1 counts as none", 0, 2, 0x0231, 0x10, { kind: "ok" }],
  ])("%s", (_what, s, k, status, brake, want) => {
    expect(disableStep({ s, k, status, brake })).toEqual(want);
  });

  it("after the motor stopped waits for the brake unless ready", () => {
    expect(afterMotorStop(0x0231)).toEqual({ kind: "ok" });
    expect(afterMotorStop(0x0221)).toEqual({ kind: "ok" });
    expect(afterMotorStop(0x0233)).toEqual({ kind: "waitReady", message: "frame.disable.waitBrake" });
  });
});

describe("isEnableInput", () => {
  it.each([
    [0x0001, true],
    [0x0003, true],
    [0x8001, false],
    [0x0002, false],
    [0, false],
  ])("%i", (v, want) => expect(isEnableInput(v)).toBe(want));
});

describe("stationError", () => {
  it.each([
    ["", 1, "fd.station.required"],
    ["  ", 1, "fd.station.required"],
    ["abc", 1, "frame.station.notNumber"],
    ["1.5", 1, "frame.station.notNumber"],
    ["1", 1, "frame.station.unchanged"],
    ["-1", 1, "frame.station.min"],
    ["127", 1, "frame.station.max"],
    ["0", 1, null],
    ["126", 1, null],
    [" 5 ", 1, null],
  ])("%j (current %i)", (text, current, want) => expect(stationError(text, current)).toBe(want));
});

describe("serial number", () => {
  it.each([
    ["", "TD3A2R824061500199", "frame.sn.passwordRequired"],
    ["pw", "", "frame.sn.snRequired"],
    ["pw", "TD3A2R82406150019912", "frame.sn.snLength"],
    ["pw", "TD3A2R82406150019", "frame.sn.snLength"],
    ["pw", "TD3A2R824061500199", null],
    ["pw", "TD3A2R824061500199ABCDEF", null],
  ])("form %j %j", (pw, sn, want) => expect(serialFormError(pw, sn)).toBe(want));

  it.each([
    ["ABCD", [0x44434241]],
    ["AB", [0x4241]],
    ["ABCDE", [0x44434241, 0x45]],
    ["\xff\xff\xff\xff", [0xffffffff]],
  ])("pieces of %j", (sn, want) => expect(serialPieces(sn)).toEqual(want));

  it.each([
    [
      "TD3A2R824061500199",
      [0x300006, 0x300007, 0x300008, 0x300009, 0x30000a],
      [0x41334454, 0x32385232, 0x31363034, 0x31303035, 0x3939],
    ],
    [
      "TD3A2R824061500199ABCDEF",
      [0x300006, 0x300007, 0x300008, 0x300009, 0x300018, 0x300019],
      [0x41334454, 0x32385232, 0x31363034, 0x31303035, 0x42413939, 0x46454443],
    ],
  ])("writes of %j", (sn, ods, values) => {
    const w = serialWrites(sn);
    expect(w.map((x) => x.od)).toEqual(ods);
    expect(w.map((x) => x.value)).toEqual(values);
  });

  it("writes nothing for another length", () => {
    expect(serialWrites("TD3A2R82406150019912")).toEqual([]);
  });
});

describe("mismatch", () => {
  it.each([
    [{ name: "TD3-2R8", sn: "A1" }, "TD3-2R8", "A1", false],
    [{ name: "TD3-2R8", sn: "A1" }, "TD3-2R8", "A2", true],
    [{ name: "TD3-2R8", sn: "A1" }, "TD5", "A1", true],
    [{ name: "TD3-2R8", sn: "A1" }, null, "A1", false],
    [undefined, "TD3-2R8", "A1", false],
  ])("%j against %j %j", (p, name, sn, want) => expect(mismatch(p, name, sn)).toBe(want));
});
