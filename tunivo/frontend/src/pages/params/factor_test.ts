import { describe, expect, it } from "vitest";
import { getByte, POSITION_CODES, power, setByte, setPower, unitText } from "./factor";
import { choosePosition, encoderRaw, feedOf } from "./user_units";

describe("factor group", () => {
  it("reads the drive's layout: power, unit, time code from the most significant byte", () => {
    const v = 0x00b50300;
    expect([power(v), getByte(v, 1), getByte(v, 2)]).toEqual([0, 181, 3]);
    expect(POSITION_CODES[getByte(0x00b50000, 1)]).toBe("inc");
    expect(power(0xfdb50000)).toBe(-3);
  });

  it("edits one byte and keeps the others", () => {
    expect(setByte(0x00b50300, 2, 71)).toBe(0x00b54700);
    expect(setByte(0x00b50300, 1, 1)).toBe(0x00010300);
    expect(setPower(0x00b50000, -3)).toBe(0xfdb50000);
    expect(setPower(0xfdb50000, 2)).toBe(0x02b50000);
  });

  it.each([
    [-3, "m", "mm"],
    [-1, "m", "dm"],
    [0, "inc", "inc"],
    [1, "rev", "10rev"],
    [-4, "m", "10⁻⁴m"],
    [3, "°", "10³°"],
    [2, undefined, "10²"],
  ])("power %d of %s reads %s", (p, u, want) => {
    expect(unitText(p, u)).toBe(want);
  });

});

describe("user units", () => {
  it.each([
    ["mm", "m/s", "m/s^2"],
    ["°", "°/s", "°/s^2"],
    ["rev", "rps", "rps/s"],
  ])("%s resets speed and acceleration to %s, %s", (p, s, a) => {
    expect(choosePosition(p)).toEqual({ position_unit: p, speed_unit: s, acceleration_unit: a });
  });
  it("computes feed and the encoder's native resolution", () => {
    expect(feedOf(10, 3)).toBe(3.33);
    expect(encoderRaw(0x0117)).toBe(2 ** 23);
  });
});
