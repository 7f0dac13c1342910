import { beforeEach, describe, expect, it, vi } from "vitest";

// The program's side: event listeners by name, page events sent, calls made.
const prog = vi.hoisted(() => {
  const listeners = new Map<string, ((...a: any[]) => void)[]>();
  return {
    listeners,
    emitted: [] as string[],
    calls: [] as [string, ...unknown[]][],
    nextKey: "abcdef",
    // When set, keyed calls wait for it before answering.
    hold: null as Promise<void> | null,
    // When set, LeaveWatch answers only once it resolves.
    holdLeave: null as Promise<void> | null,
    fire(name: string, ...args: unknown[]) {
      for (const f of listeners.get(name) ?? []) f(...args);
    },
  };
});

vi.mock("../runtime", () => ({
  EventsOnReplay: (name: string, cb: (...a: any[]) => void) => {
    prog.listeners.set(name, [...(prog.listeners.get(name) ?? []), cb]);
    return () => undefined;
  },
  EventsOff: (...names: string[]) => names.forEach((n) => prog.listeners.delete(n)),
  EventsEmit: (name: string) => prog.emitted.push(name),
}));
vi.mock("../binding/app", () => {
  const keyed = (name: string) => async (...args: unknown[]) => {
    prog.calls.push([name, ...args]);
    const key = prog.nextKey;
    if (prog.hold) await prog.hold;
    return { ok: true, data: key };
  };
  return {
    GetOdsVal: vi.fn(keyed("GetOdsVal")),
    BatchWriteODVal: vi.fn(keyed("BatchWriteODVal")),
    WatchODs: vi.fn(async (...a: unknown[]) => void prog.calls.push(["WatchODs", ...a])),
    LeaveWatch: vi.fn(async (...a: unknown[]) => {
      prog.calls.push(["LeaveWatch", ...a]);
      if (prog.holdLeave) await prog.holdLeave;
    }),
    GetOdVal: vi.fn(async () => null),
  };
});

import { hub } from "../services/hub";
import { BatchRead, BatchWrite } from "./request_keys";
import { enabledDevices, startWatch } from "./use_watch";
import { nextIvs } from "./use_ivs";

// Conditions are awaited generously: a loaded machine is slow, a fault never passes.
const WAIT = { timeout: 10_000 };

const subscribed = () => [...prog.listeners.keys()].sort();

beforeEach(() => {
  prog.listeners.clear();
  prog.emitted = [];
  prog.calls = [];
  prog.nextKey = "abcdef";
  prog.hold = null;
  prog.holdLeave = null;
});

// Holds the program's answers to keyed calls until the returned release runs.
function holdAnswers(): () => Promise<void> {
  let release!: () => void;
  prog.hold = new Promise<void>((r) => (release = r));
  return async () => {
    release();
    prog.hold = null;
    await new Promise((r) => setTimeout(r, 0));
  };
}

describe("batch read", () => {
  it("an empty OD list sends no request", async () => {
    const r = new BatchRead(true);
    expect(await r.pull([1], [])).toBeUndefined();
    expect(await r.pullValues([1], [])).toEqual({});
    expect(prog.calls).toEqual([]);
  });

  it("follows progress, resolves with the final map and lets go of its events", async () => {
    const r = new BatchRead(true);
    const seen: unknown[] = [];
    hub.once("load_data_end_abcdef", (m: unknown) => seen.push(m));
    const values = r.pullValues([1, 2], [0x606c00]);
    await vi.waitFor(() => expect(subscribed()).toEqual(["load_abcdef", "load_end_abcdef"]), WAIT);
    expect(prog.calls).toEqual([["GetOdsVal", [1, 2], [0x606c00], true]]);
    prog.fire("load_abcdef", 2, 1, { ok: true, data: 5 });
    expect(r.progress).toEqual({ total: 2, done: 1 });
    const map = { [0x606c00]: { ok: true, data: 5 } };
    prog.fire("load_end_abcdef", map);
    await expect(values).resolves.toEqual(map);
    expect(seen).toEqual([map]);
    expect(subscribed()).toEqual([]);
    // Finished: stopping now tells the program nothing.
    r.stop();
    expect(prog.emitted).toEqual([]);
  });

  it("without progress it hears only the end; stop leaves the read and unsubscribes", async () => {
    const r = new BatchRead(false);
    await r.pull([1], [0x604100]);
    expect(subscribed()).toEqual(["load_end_abcdef"]);
    r.stop();
    expect(prog.emitted).toEqual(["leave_abcdef"]);
    expect(subscribed()).toEqual([]);
  });

  it("a stopped read answers its waiting caller with no values", async () => {
    const r = new BatchRead(false);
    const values = r.pullValues([1], [0x604100]);
    await vi.waitFor(() => expect(subscribed()).toEqual(["load_end_abcdef"]), WAIT);
    r.stop();
    await expect(values).resolves.toEqual({});
    // A late end event changes nothing.
    prog.fire("load_end_abcdef", { 1: { ok: true, data: 1 } });
    expect(r.data).toBeUndefined();
  });

  it("a new read first leaves the one still running", async () => {
    const r = new BatchRead(false);
    await r.pull([1], [0x604100]);
    prog.nextKey = "ghijkl";
    await r.refresh();
    expect(prog.emitted).toEqual(["leave_abcdef"]);
    expect(subscribed()).toEqual(["load_end_ghijkl"]);
    expect(prog.calls.map((c) => c[2])).toEqual([[0x604100], [0x604100]]);
  });
});

describe("a request key that arrives late", () => {
  it.each([
    [
      "a read stopped before its key came",
      async () => {
        const r = new BatchRead(true);
        const values = r.pullValues([1], [0x604100]);
        r.stop();
        return values;
      },
    ],
    [
      "a write dropped before its key came",
      async () => {
        const w = new BatchWrite();
        const done = w.write(1, [{ od: 0x200101, value: 1 }]);
        w.drop();
        return done;
      },
    ],
  ])("%s is left at once and nothing listens for it", async (_n, start) => {
    const release = holdAnswers();
    const p = start();
    await release();
    await p;
    expect(prog.emitted).toEqual(["leave_abcdef"]);
    expect(subscribed()).toEqual([]);
  });

  it("an older read overtaken by a newer one is left; the newer one runs", async () => {
    const r = new BatchRead(false);
    const release = holdAnswers();
    const older = r.pullValues([1], [0x604100]);
    prog.nextKey = "ghijkl";
    const newer = r.pullValues([1], [0x606c00]);
    await release();
    await expect(older).resolves.toEqual({});
    expect(prog.emitted).toEqual(["leave_abcdef"]);
    expect(subscribed()).toEqual(["load_end_ghijkl"]);
    const map = { [0x606c00]: { ok: true, data: 3 } };
    prog.fire("load_end_ghijkl", map);
    await expect(newer).resolves.toEqual(map);
  });
});

describe("batch write", () => {
  it("sends the program's item shape and ends on its end event", async () => {
    const w = new BatchWrite();
    await w.write(3, [{ od: 0x200101, value: 7 }]);
    expect(prog.calls).toEqual([["BatchWriteODVal", 3, [{ index: 0x200101, no: 3, data: 7 }]]]);
    expect(w.loading).toBe(true);
    prog.fire("w_abcdef", 1, 0, { ok: true, data: 7 });
    expect(w.progress).toEqual({ count: 1, index: 0 });
    prog.fire("w_end_abcdef", true);
    expect([w.loading, w.ok]).toEqual([false, true]);
    expect(prog.emitted).toEqual([]);
    expect(subscribed()).toEqual([]);
  });

  it("the first failed reply ends the batch from the page", async () => {
    const w = new BatchWrite();
    await w.write(1, [{ od: 1, value: 1 }, { od: 2, value: 2 }]);
    prog.fire("w_abcdef", 2, 0, { ok: false, data: "0x06090031" });
    expect([w.loading, w.ok]).toEqual([false, false]);
    expect(prog.emitted).toEqual(["leave_abcdef"]);
    expect(subscribed()).toEqual([]);
  });
});

describe("watch", () => {
  it("leaves out disabled devices", () => {
    expect(enabledDevices([1, 2, 3], [{ no: 1 }, { no: 2, disabled: true }, null])).toEqual([1, 3]);
  });

  it("reads at once, watches, and on leaving ends the watch and the read still running", async () => {
    const leave = startWatch("wk", [1], [0x606c00, 0x604100]);
    await vi.waitFor(() => expect(subscribed()).toEqual(["load_end_abcdef"]), WAIT);
    expect(prog.calls).toEqual([
      ["GetOdsVal", [1], [0x606c00, 0x604100], false],
      ["WatchODs", "wk", 2, [1], [0x606c00, 0x604100]],
    ]);
    leave();
    await vi.waitFor(() => expect(prog.calls.at(-1)).toEqual(["LeaveWatch", "wk"]), WAIT);
    expect(prog.emitted).toEqual(["leave_abcdef"]);
    expect(subscribed()).toEqual([]);
  });

  it("a new watch of a key goes out only once the program has left the old one", async () => {
    let answer!: () => void;
    prog.holdLeave = new Promise<void>((r) => (answer = r));
    const leave = startWatch("wk", [1], [0x606c00], { immediate: false });
    leave();
    startWatch("wk", [2], [0x606c00], { immediate: false });
    await vi.waitFor(() => expect(prog.calls.at(-1)?.[0]).toBe("LeaveWatch"), WAIT);
    // Held: the new watch waits for the answer.
    await new Promise((r) => setTimeout(r, 0));
    expect(prog.calls.map((c) => c[0])).toEqual(["WatchODs", "LeaveWatch"]);
    answer();
    await vi.waitFor(() => expect(prog.calls.at(-1)).toEqual(["WatchODs", "wk", 1, [2], [0x606c00]]), WAIT);
  });

  it("a finished first read is not left again; a read answered after leaving is left at once", async () => {
    const leave = startWatch("wk", [1], [0x606c00], { w: 5 });
    await vi.waitFor(() => expect(subscribed()).toEqual(["load_end_abcdef"]), WAIT);
    prog.fire("load_end_abcdef", {});
    leave();
    expect(prog.emitted).toEqual([]);

    const leaveEarly = startWatch("wk2", [1], [0x606c00], {});
    leaveEarly();
    await vi.waitFor(() => expect(prog.emitted).toEqual(["leave_abcdef"]), WAIT);
    expect(subscribed()).toEqual([]);
  });
});

describe("value hook results", () => {
  const pairs = [
    { ident: "01606c00", key: String(0x606c00) },
    { ident: "01604100", key: String(0x604100) },
  ];
  it("stay the same object while nothing of their own changed", () => {
    const store = new Map<string, { ok: boolean; data: unknown }>([["01606c00", { ok: true, data: 1 }]]);
    const first = nextIvs(null, pairs, (i) => store.get(i));
    expect(nextIvs(first, pairs, (i) => store.get(i))).toBe(first);
    store.set("01606c00", { ok: true, data: 1 });
    expect(nextIvs(first, pairs, (i) => store.get(i))).toBe(first);
    store.set("01604100", { ok: false, data: "NG_TIMEOUT" });
    const second = nextIvs(first, pairs, (i) => store.get(i));
    expect(second).not.toBe(first);
    expect(second).toEqual({ [0x606c00]: { ok: true, data: 1 }, [0x604100]: { ok: false, data: "NG_TIMEOUT" } });
  });

  it("are new when they name other values, even when none of them is known", () => {
    const unknown = () => undefined;
    const a = { ident: "01606300", key: "a" };
    const before = nextIvs(null, [a, { ident: "01607800", key: "b" }], unknown);
    const after = nextIvs(before, [a, { ident: "01607800", key: "c" }], unknown);
    expect(after).not.toBe(before);
    expect(Object.keys(after)).toEqual(["a", "c"]);
  });
});
