import { describe, expect, it } from "vitest";
import { mergeReconnect, openTab, reconnectDrives, tabKey, uartDats } from "./reconnect";

describe("reconnecting a project", () => {
  const stored = { devNO: 3, dtxs: [{ no: 3, mc_no: 1, name: "TD3-4R5", sn: "A1", dat: "1.12.0.2" }] };

  it("gives the scanned drive the project's device id for the session", () => {
    const dtxs = reconnectDrives([{ no: 127, mc_no: 5, name: "TD3-4R5", dat: "1.12.0.2" }], stored.devNO);
    expect(dtxs[0].no).toBe(3);
    expect(uartDats(dtxs)).toEqual({ "3": { dat_name: "1.12.0.2", mc_no: 5 } });
  });

  it.each([
    ["the same model keeps the stored configuration", "TD3-4R5", false],
    ["another model replaces it", "TD2-1R6", true],
  ])("%s", (_why, name, replace) => {
    const m = mergeReconnect(stored, [{ no: 3, mc_no: 5, name, dat: "x" }], { com: "/dev/pts/9" });
    expect(m.replace).toBe(replace);
    expect(m.fields).toEqual({ devNO: 3, dtxs: [{ no: 3, mc_no: 5, name, dat: "x" }], conn: { com: "/dev/pts/9" } });
  });
});

describe("workspace tabs", () => {
  const key = tabKey({ no: 3, sn: "" }, "ix_all");
  it.each<[string, [string[], string[], string, string, string], [string[], string[], string, string, string]]>([
    ["appends a new tab on the left", [["a"], ["b"], "a", "b", "b"], [["a", key], ["b"], key, "b", key]],
    ["activates it on the left", [[key, "a"], ["b"], "a", "b", "a"], [[key, "a"], ["b"], key, "b", key]],
    ["activates it on the right", [["a"], [key], "a", "", "a"], [["a"], [key], "a", key, key]],
  ])("%s", (_why, before, after) => {
    expect(key).toBe("3::-::ix_all");
    expect(openTab(before, key)).toEqual(after);
  });
});
