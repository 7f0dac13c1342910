import { describe, expect, it, vi } from "vitest";
import { Hub, HUB_IV_BATCH } from "../services/hub";
import { identOf, odOfIdent } from "../services/ident";
import { IvStore } from "./iv_store";

function setup() {
  const hub = new Hub();
  const batches: (Set<string> | undefined)[] = [];
  hub.on(HUB_IV_BATCH, (s?: Set<string>) => batches.push(s));
  const read = vi.fn(() => Promise.resolve(null));
  const onClear = vi.fn();
  const queued: (() => void)[] = [];
  const store = new IvStore({ hub, read, onClear, schedule: (fn) => queued.push(fn) });
  const flush = () => queued.splice(0).forEach((f) => f());
  return { store, batches, read, onClear, flush };
}

const item = (ident: string, ok: boolean, data: unknown) => ({ ident, ack: { ok, data } });

describe("identOf", () => {
  it.each([
    [0, 0x604100, "00604100"],
    [1, 0x100a00, "01100a00"],
    [18, 0x60ff00, "1260ff00"],
    [0x1ff, 0x1, "1ff000001"],
    [1, 0, ""],
    [undefined, 0x604100, ""],
    [null, 0x604100, ""],
    [1, undefined, ""],
  ])("device %j, OD %j gives %j", (no, od, want) => {
    expect(identOf(no as number, od as number)).toBe(want);
  });

  it("reads the OD key back from the last six characters", () => {
    expect(odOfIdent("1260ff00")).toBe(0x60ff00);
  });
});

describe("IvStore.apply", () => {
  const STATUS = identOf(1, 0x604100);
  const VALUE = identOf(1, 0x606c00);

  it.each([
    ["a transport failure keeps a known value", VALUE, "NG_TIMEOUT", { ok: true, data: 5 }],
    ["a drive abort code replaces a known value", VALUE, "0x06020000", { ok: false, data: "0x06020000" }],
    ["a failure of the status word replaces it", STATUS, "DISCONNECTED", { ok: false, data: "DISCONNECTED" }],
  ])("%s", (_name, ident, failure, want) => {
    const { store, flush } = setup();
    store.apply([item(ident, true, 5)]);
    store.apply([item(ident, false, failure)]);
    flush();
    expect(store.get(ident)).toEqual(want);
  });

  it("stores a first failure, since nothing is known yet", () => {
    const { store } = setup();
    store.apply([item(VALUE, false, "NG_TIMEOUT")]);
    expect(store.get(VALUE)).toEqual({ ok: false, data: "NG_TIMEOUT" });
  });

  it("announces the changed idents once per list, on a later turn, skipping unchanged ones", () => {
    const { store, batches, flush } = setup();
    store.apply([item(VALUE, true, 5), item(STATUS, true, 0x237)]);
    expect(batches).toEqual([]);
    flush();
    store.apply([item(VALUE, true, 5), item(STATUS, true, 0x231)]);
    flush();
    store.apply([item(VALUE, true, 5)]);
    flush();
    expect(batches).toEqual([new Set([VALUE, STATUS]), new Set([STATUS])]);
  });

  it("ignores anything that is not a list of results", () => {
    const { store, batches, flush } = setup();
    for (const bad of [null, {}, "x", [null, { ident: 3 }, { ident: "01604100" }]]) store.apply(bad);
    flush();
    expect(batches).toEqual([]);
  });

  it("treats equal object data as unchanged", () => {
    const { store, batches, flush } = setup();
    store.apply([item(VALUE, true, { a: [1, 2] })]);
    store.apply([item(VALUE, true, { a: [1, 2] })]);
    flush();
    expect(batches).toHaveLength(1);
  });
});

describe("offline snapshot", () => {
  it("is stored as ok values and dropped whole by the first live ok value", () => {
    const { store, batches, onClear, flush } = setup();
    store.loadRecords({ 1: { [0x606c00]: 10, [0x100800]: "drive" }, 2: { [0x604100]: 7 } });
    flush();
    expect(batches).toEqual([undefined]);
    expect(store.get("01100800")).toEqual({ ok: true, data: "drive" });
    expect(store.isOffline()).toBe(true);

    // A failure does not end the snapshot.
    store.apply([item("01606c00", false, "DISCONNECTED")]);
    expect(store.get("01606c00")).toEqual({ ok: true, data: 10 });

    store.apply([item("01606c00", true, 11)]);
    flush();
    expect(store.isOffline()).toBe(false);
    expect(onClear).toHaveBeenCalledOnce();
    expect(store.get("01100800")).toBeUndefined();
    expect(store.get("02604100")).toBeUndefined();
    expect(store.get("01606c00")).toEqual({ ok: true, data: 11 });
    // Every listener re-checks, since values went away.
    expect(batches.at(-1)).toBeUndefined();
  });
});

describe("lazyLoad", () => {
  it("reads once per value until cleared", () => {
    const { store, read } = setup();
    expect(store.lazyLoad(1, 0x606c00)).toBeUndefined();
    expect(store.lazyLoad(1, 0x606c00)).toBeUndefined();
    expect(read).toHaveBeenCalledTimes(1);
    store.clear();
    store.lazyLoad(1, 0x606c00);
    expect(read).toHaveBeenCalledTimes(2);
  });

  it("answers a stored value without reading, and nothing for OD key 0", () => {
    const { store, read } = setup();
    store.apply([item("01606c00", true, 3)]);
    expect(store.lazyLoad(1, 0x606c00)).toEqual({ ok: true, data: 3 });
    expect(store.lazyLoad(1, 0)).toBeUndefined();
    expect(read).not.toHaveBeenCalled();
  });
});
