import { describe, expect, it } from "vitest";
import { addMotor, importMotors, motorFile, motorsOf, removeMotor, renameMotor, withMotors, type UserMotors } from "./user_motors";

const m1 = { code: 0x3056, params: { [String(0x641005)]: 4 } };
const m2 = { code: 0x4156, params: {} };
const lib: UserMotors = { a: m1, b: m2 };

describe("user motor library", () => {
  it("reads only well-formed motors and keeps the other keys when stored", () => {
    const cfg = { other: 1, user_motors: { a: m1, bad: { code: "x", params: {} }, " ": m2, c: { code: 1, params: { x: 1 } } } };
    expect(motorsOf(cfg)).toEqual({ a: m1 });
    expect(motorsOf({})).toEqual({});
    expect(withMotors(cfg, { b: m2 })).toEqual({ other: 1, user_motors: { b: m2 } });
  });

  it.each([
    { op: () => addMotor(lib, " c ", m1), want: { a: m1, b: m2, c: m1 } },
    { op: () => addMotor(lib, "a", m2), want: "exists" },
    { op: () => addMotor(lib, "  ", m2), want: "empty" },
    { op: () => renameMotor(lib, "a", "z"), want: { z: m1, b: m2 } },
    { op: () => renameMotor(lib, "a", "b"), want: "exists" },
    { op: () => renameMotor(lib, "x", "y"), want: "missing" },
    { op: () => renameMotor(lib, "a", "a"), want: lib },
    { op: () => removeMotor(lib, "a"), want: { b: m2 } },
  ])("%#", ({ op, want }) => expect(op()).toEqual(want));

  it("renaming keeps the order", () => {
    expect(Object.keys(renameMotor(lib, "a", "z") as UserMotors)).toEqual(["z", "b"]);
  });

  it("imports motor files, naming copies apart and counting refusals", () => {
    const got = importMotors(lib, [motorFile("a", m2), motorFile("a", m1), "{", JSON.stringify({ name: "n", code: 1 }), motorFile("new", m1)]);
    expect(got.refused).toBe(2);
    expect(got.motors).toEqual({ ...lib, "a-副本": m2, "a-副本(1)": m1, new: m1 });
  });
});
