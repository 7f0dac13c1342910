import { describe, expect, it } from "vitest";
import { makeStore, models, resetServCFG } from "./index";
import { getTabState, setTabState } from "./tab_state";

describe("store models", () => {
  it("the message list keeps the 20 newest, newest first, and marks itself unread", () => {
    const s = makeStore();
    for (let i = 0; i < 25; i++) s.dispatch(models.sysMsg.actions.add({ date: "", text: `m${i}`, id: `${i}` }));
    const { msgs, unread } = s.getState().sysMsg;
    expect(msgs.map((m) => m.text)).toEqual(Array.from({ length: 20 }, (_, i) => `m${24 - i}`));
    expect(unread).toBe(true);
    s.dispatch(models.sysMsg.actions.read());
    expect(s.getState().sysMsg.unread).toBe(false);
  });

  it("a unit set on one of a partner pair reaches the other", () => {
    const s = makeStore();
    s.dispatch(models.datIXs.actions.setDatUNIT({ no: 1, od: 0x231002, unit: "rpm" }));
    s.dispatch(models.datIXs.actions.setDatUNIT({ no: 1, od: 0x606c00, unit: "r/s" }));
    const ixs = s.getState().datIXs[1].datIXs;
    expect(ixs[0x231001]).toEqual({ unit: "rpm" });
    expect(ixs[0x231002]).toEqual({ unit: "rpm" });
    expect(ixs[0x606c00]).toEqual({ unit: "r/s" });
    expect(Object.keys(ixs)).toHaveLength(3);
  });

  it("a new configuration keeps the default unit setting for fields it lacks", () => {
    const s = makeStore();
    s.dispatch(models.servCFG.actions.setCFG({ devNO: 2, unitSettingCFG: { feed: 10 } as never }));
    expect(s.getState().servCFG.unitSettingCFG).toEqual({
      position_unit: "inc", speed_unit: "inc/s", acceleration_unit: "inc/s^2",
      feed_constant: 1, load_axis_rotation: 1, feed: 10, enable: false,
    });
  });

  it.each([
    ["newCFG without drives keeps the store", "newCFG", { dtxs: [], conn: { com: "x" } }, { devNO: 7, conn: { com: "a" } }],
    ["newCFG takes the first drive", "newCFG", { dtxs: [{ no: 3 }, { no: 4 }], conn: { com: "b" } }, { devNO: 3, conn: { com: "b" } }],
    ["loadCFG takes the first drive and drops the snapshot", "loadCFG",
      { dtxs: [{ no: 5 }], conn: { com: "c" }, ivs_records: { 5: { 1: 2 } }, record_save_at: "t" },
      { devNO: 5, conn: { com: "c" } }],
  ] as const)("%s", (_n, action, payload, want) => {
    const s = makeStore();
    s.dispatch(models.servCFG.actions.setCFG({ devNO: 7, dtxs: [{ no: 7 }], conn: { com: "a" } }));
    s.dispatch(models.servCFG.actions[action](payload as never));
    expect(s.getState().servCFG).toMatchObject(want);
    expect(s.getState().servCFG.unitSettingCFG.position_unit).toBe("inc");
    expect(Object.keys(s.getState().servCFG)).not.toContain("ivs_records");
  });

  it("the project reset clears its models and the tabs' kept states, and nothing else", () => {
    const s = makeStore();
    const d = s.dispatch;
    d(models.servCFG.actions.mergeCFG({ devNO: 3, dtxs: [{ no: 3 }] }));
    d(models.datIXs.actions.setDatUNIT({ no: 3, od: 0x606c00, unit: "rpm" }));
    d(models.groupCFG.actions.set({ no: 3, tree: [{ key: "g", label: "G" }] }));
    d(models.hideModal.actions.add("try_position"));
    d(models.waveCFG.actions.merge({ changed: true, targetKeys: ["a"] }));
    d(models.sysMsg.actions.add({ date: "", text: "kept", id: "1" }));
    setTabState("tab-3", "open", true);
    const order: string[] = [];
    const spy = (a: { type: string }) => (order.push(a.type), d(a as never));
    resetServCFG(spy as never);
    expect(order).toEqual(["servCFG/reset", "datIXs/reset", "groupCFG/reset", "hideModal/reset", "waveCFG/reset"]);
    const st = s.getState();
    expect([st.servCFG.devNO, st.datIXs, st.groupCFG, st.hideModal, st.waveCFG.changed]).toEqual([null, {}, {}, [], false]);
    expect(st.sysMsg.msgs).toHaveLength(1);
    expect(getTabState("tab-3", "open").found).toBe(false);
  });
});
