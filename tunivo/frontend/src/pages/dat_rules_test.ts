import { describe, expect, it } from "vitest";
import { chooseDat, datNames, offerDats, resolveUserCode, splitUserCode, type Offering } from "./dat_rules";

// In list order, as GetDatsOption gives them.
const NAMES = ["1.12.0.1", "1.12.3.1", "1.12.0.2", "1.12.3.2", "1.10.3.1", "1.120.0.1", "mini"];

describe("user code of a device", () => {
  it.each([
    ["TD3-4R5", null, true, null],
    ["TD3-4R5-12", null, true, 12],
    ["TD3-4R5-12", null, false, null],
    ["A-B-C-7", null, true, 7],
    ["TD3-4R5-X1", null, true, null],
    ["TD3-4R5-", null, true, null],
    ["TD3-4R5-12", 5, true, 5],
    ["TD3-4R5", 0, false, 0],
  ] as const)("%s given %j (base DAT %s) → %j", (name, given, baseHasDat, want) => {
    expect(resolveUserCode(given, name, baseHasDat)).toBe(want);
  });

  it("splits the base model off the code", () => {
    expect(splitUserCode("TD3-4R5-012")).toEqual({ base: "TD3-4R5", code: 12 });
    expect(splitUserCode("TD3-4R5")).toBeNull();
  });
});

describe("DAT names offered and chosen", () => {
  it.each([
    {
      why: "standard DAT, unknown code: the family, the last standard one first",
      std: "1.12.0.2",
      code: null,
      offered: ["1.12.0.1", "1.12.3.1", "1.12.0.2", "1.12.3.2"],
      preferred: "1.12.0.2",
    },
    {
      why: "name ending in a code: only that code's names, the last in list order",
      std: "1.12.0.2",
      code: 3,
      offered: ["1.12.3.1", "1.12.3.2"],
      preferred: "1.12.3.2",
    },
    {
      why: "a family prefix is whole parts, not text (1.120 is not 1.12)",
      std: "1.12.0.1",
      code: 0,
      offered: ["1.12.0.1", "1.12.0.2"],
      preferred: "1.12.0.2",
    },
    {
      why: "a code no name of the family has: nothing",
      std: "1.12.0.2",
      code: 9,
      offered: [],
      preferred: null,
    },
    {
      why: "no standard DAT, known code: names whose third part is the code",
      std: "",
      code: 3,
      offered: ["1.12.3.1", "1.12.3.2", "1.10.3.1"],
      preferred: null,
    },
    {
      why: "no standard DAT, unknown code: nothing, so the warning decides",
      std: "",
      code: null,
      offered: [],
      preferred: null,
    },
    {
      why: "a family with no names listed",
      std: "2.1.0.1",
      code: null,
      offered: [],
      preferred: null,
    },
    {
      why: "an undotted standard DAT restricts nothing and is taken first",
      std: "mini",
      code: null,
      offered: NAMES,
      preferred: "mini",
    },
  ])("$why", ({ std, code, offered, preferred }) => {
    expect(offerDats(NAMES, std, code)).toEqual({ offered, preferred });
  });

  const o: Offering = { offered: ["1.12.3.1", "1.12.3.2"], preferred: "1.12.3.2" };
  it.each<[string, string, Offering, boolean, string | null]>([
    ["the preferred name when first resolved", "1.12.3.1", o, true, "1.12.3.2"],
    ["a later choice that is still offered", "1.12.3.1", o, false, "1.12.3.1"],
    ["the first offered for a value not offered", "1.12.0.2", o, false, "1.12.3.1"],
    ["the first offered when nothing is preferred", "1.12.0.2", { ...o, preferred: null }, true, "1.12.3.1"],
    ["nothing when nothing is offered", "1.12.0.2", { offered: [], preferred: null }, true, null],
  ])("takes %s", (_why, current, off, initial, want) => {
    expect(chooseDat(current, off, initial)).toBe(want);
  });

  it("reads the option records once each, skipping what is no name", () => {
    const data = [{ label: "a", value: "1.12.0.1" }, { value: "" }, null, "x", { value: "1.12.0.1" }, { value: "mini" }];
    expect(datNames(data)).toEqual(["1.12.0.1", "mini"]);
    expect(datNames({ ok: true })).toEqual([]);
  });
});
