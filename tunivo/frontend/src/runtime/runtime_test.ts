import { afterEach, describe, expect, it, vi } from "vitest";
import type { Receiver, Transport } from "./protocol";
import { Runtime } from "./runtime";
import { LOST, ServeTransport } from "./serve_transport";
import { WindowTransport } from "./window_transport";

// Conditions are awaited generously: a loaded machine is slow, a fault never passes.
const WAIT = { timeout: 10_000 };

// A transport that opens when told to and records what was posted.
class FakeTransport implements Transport {
  posted: { id: string; name: string; args: unknown[] }[] = [];
  events: { name: string; args: unknown[] }[] = [];
  private open!: () => void;
  private readonly opened = new Promise<void>((r) => (this.open = r));
  failPosts = false;
  constructor(readonly receiver: Receiver) {}
  openStream() {
    this.open();
  }
  ready() {
    return this.opened;
  }
  async postCall(id: string, name: string, args: unknown[]) {
    if (this.failPosts) throw new Error("missing or wrong token");
    this.posted.push({ id, name, args });
  }
  async postEvent(name: string, args: unknown[]) {
    this.events.push({ name, args });
  }
  window() {}
}

function setup() {
  let fake!: FakeTransport;
  const rt = new Runtime((r) => (fake = new FakeTransport(r)));
  rt.start();
  return { rt, fake: () => fake };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe("Runtime", () => {
  it("posts nothing before the stream is open, then every call in order", async () => {
    const { rt, fake } = setup();
    const a = rt.call("Echo", 1);
    const b = rt.call("Echo", 2);
    await tick();
    expect(fake().posted).toEqual([]);
    fake().openStream();
    await tick();
    expect(fake().posted.map((p) => p.args)).toEqual([[1], [2]]);
    fake().receiver.onResult({ id: fake().posted[1].id, kind: "value", value: "b" });
    fake().receiver.onResult({ id: fake().posted[0].id, kind: "value", value: "a" });
    await expect(Promise.all([a, b])).resolves.toEqual(["a", "b"]);
  });

  it.each([
    [{ kind: "value", value: null }, { value: null }],
    [{ kind: "value", value: { ok: false, data: "NG_TIMEOUT" } }, { value: { ok: false, data: "NG_TIMEOUT" } }],
    [{ kind: "nothing" }, { value: undefined }],
    [{ kind: "error", error: "0x06020000" }, { error: "0x06020000" }],
  ] as const)("answer %j settles as %j", async (answer, want) => {
    const { rt, fake } = setup();
    fake().openStream();
    const p = rt.call("Op");
    await tick();
    fake().receiver.onResult({ id: fake().posted[0].id, ...answer });
    if ("error" in want) {
      const err = await p.catch((e) => e);
      expect(err).toBeInstanceOf(Error);
      expect(err.message).toBe(want.error);
    } else {
      await expect(p).resolves.toStrictEqual(want.value);
    }
  });

  it("rejects a call whose post fails, and ignores answers for other pages", async () => {
    const { rt, fake } = setup();
    fake().openStream();
    fake().failPosts = true;
    await expect(rt.call("Echo")).rejects.toThrow("missing or wrong token");
    fake().failPosts = false;
    const p = rt.call("Echo");
    await tick();
    fake().receiver.onResult({ id: "otherpage-1", kind: "value", value: "theirs" });
    fake().receiver.onResult({ id: fake().posted[0].id, kind: "value", value: "mine" });
    await expect(p).resolves.toBe("mine");
  });

  it("delivers events in order; once-listeners fire once; off and unsubscribe remove", () => {
    const { rt, fake } = setup();
    const seen: string[] = [];
    const offA = rt.EventsOn("e", (n: number) => seen.push(`a${n}`));
    rt.EventsOnce("e", (n: number) => seen.push(`once${n}`));
    rt.EventsOn("other", () => seen.push("other"));
    const r = fake().receiver;
    r.onEvent({ name: "e", args: [1] });
    r.onEvent({ name: "e", args: [2] });
    offA();
    r.onEvent({ name: "e", args: [3] });
    rt.EventsOff("other");
    r.onEvent({ name: "other", args: [] });
    expect(seen).toEqual(["a1", "once1", "a2"]);
  });

  it("a request's events that came before its listener are handed to a replaying listener, once", () => {
    const { rt, fake } = setup();
    const r = fake().receiver;
    r.onEvent({ name: "load_abc", args: [2, 1] });
    r.onEvent({ name: "load_end_abc", args: [{ "1": { ok: true } }] });
    r.onEvent({ name: "load_end_xyz", args: ["other"] });
    const seen: unknown[] = [];
    rt.EventsOn("load_abc", (...a: unknown[]) => seen.push(["plain", ...a]));
    rt.EventsOnReplay("load_end_abc", (m: unknown) => seen.push(["end", m]));
    rt.EventsOnReplay("load_end_abc", (m: unknown) => seen.push(["again", m]));
    expect(seen).toEqual([["end", { "1": { ok: true } }]]);
  });

  it("keeps a bounded number of unheard events, dropping the oldest", () => {
    const { rt, fake } = setup();
    const r = fake().receiver;
    for (let i = 0; i <= Runtime.UNHEARD_KEEP; i++) r.onEvent({ name: `e${i}`, args: [i] });
    const seen: number[] = [];
    rt.EventsOnReplay("e0", (n: number) => seen.push(n));
    rt.EventsOnReplay(`e${Runtime.UNHEARD_KEEP}`, (n: number) => seen.push(n));
    expect(seen).toEqual([Runtime.UNHEARD_KEEP]);
  });

  it("a listener that throws does not stop the others", () => {
    const { rt, fake } = setup();
    const seen: number[] = [];
    rt.EventsOn("e", () => {
      throw new Error("boom");
    });
    rt.EventsOn("e", (n: number) => seen.push(n));
    const orig = console.error;
    console.error = () => undefined;
    try {
      fake().receiver.onEvent({ name: "e", args: [5] });
    } finally {
      console.error = orig;
    }
    expect(seen).toEqual([5]);
  });

  it("a listener added while an event is delivered hears only the next one", () => {
    const { rt, fake } = setup();
    const seen: string[] = [];
    rt.EventsOn("e", (n: number) => {
      seen.push(`outer${n}`);
      if (n === 1) rt.EventsOn("e", (m: number) => seen.push(`inner${m}`));
    });
    fake().receiver.onEvent({ name: "e", args: [1] });
    fake().receiver.onEvent({ name: "e", args: [2] });
    expect(seen).toEqual(["outer1", "outer2", "inner2"]);
  });
});

describe("WindowTransport", () => {
  it("posts JSON texts with the token and takes answers through the receivers", async () => {
    const sent: string[] = [];
    const host: any = {
      __tunivo: { transport: "webkit", token: "t0k" },
      webkit: { messageHandlers: { tunivo: { postMessage: (s: string) => sent.push(s) } } },
    };
    const rt = new Runtime((r) => new WindowTransport(r, host));
    const p = rt.call("GetAppLang", "x");
    const seen: unknown[] = [];
    rt.EventsOn("event:uart:ivs", (list: unknown) => seen.push(list));
    await tick();
    rt.EventsEmit("leave_abc", 1);
    rt.WindowAction("drag");
    await tick();
    const msgs = sent.map((s) => JSON.parse(s));
    expect(msgs[0]).toMatchObject({ token: "t0k", kind: "call", name: "GetAppLang", args: ["x"] });
    expect(msgs.slice(1)).toHaveLength(2);
    expect(msgs.slice(1)).toEqual(expect.arrayContaining([
      { token: "t0k", kind: "event", name: "leave_abc", args: [1] },
      { token: "t0k", kind: "drag" },
    ]));
    host.__tunivo_event({ name: "event:uart:ivs", args: [[{ ident: "01604100" }]] });
    host.__tunivo_result({ id: msgs[0].id, kind: "value", value: "zh-CN" });
    await expect(p).resolves.toBe("zh-CN");
    expect(seen).toEqual([[{ ident: "01604100" }]]);
  });
});

describe("a lost transport", () => {
  it("fails every call waiting for an answer, and sends none that waited for the stream", async () => {
    const { rt, fake } = setup();
    const early = rt.call("Echo", "early"); // waits for the stream
    await tick();
    fake().receiver.onLost("gone");
    await expect(early).rejects.toThrow("gone");
    fake().openStream();
    await tick();
    expect(fake().posted).toEqual([]);

    const posted = rt.call("Slow");
    await tick();
    expect(fake().posted.map((p) => p.name)).toEqual(["Slow"]);
    fake().receiver.onLost("gone");
    await expect(posted).rejects.toThrow("gone");
    // An answer that comes after all is dropped; later calls work as before.
    fake().receiver.onResult({ id: fake().posted[0].id, kind: "value", value: "late" });
    const next = rt.call("Echo");
    await tick();
    fake().receiver.onResult({ id: fake().posted[1].id, kind: "value", value: "ok" });
    await expect(next).resolves.toBe("ok");
  });
});

// An event stream the test opens, breaks and refuses.
class FakeSource {
  static made: FakeSource[] = [];
  readyState = 0;
  private readonly listeners = new Map<string, ((e: unknown) => void)[]>();
  constructor(readonly url: string) {
    FakeSource.made.push(this);
  }
  addEventListener(type: string, fn: (e: unknown) => void) {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), fn]);
  }
  close() {
    this.readyState = 2;
  }
  fire(type: string, data?: unknown) {
    if (type === "open") this.readyState = 1;
    for (const fn of this.listeners.get(type) ?? []) fn({ data: data === undefined ? undefined : JSON.stringify(data) });
  }
  drop() {
    this.readyState = 0; // the browser reconnects
    this.fire("error");
  }
  refuse() {
    this.readyState = 2; // the browser gives up
    this.fire("error");
  }
}

describe("ServeTransport", () => {
  const posts: { id: string; name: string }[] = [];
  afterEach(() => {
    vi.unstubAllGlobals();
    FakeSource.made = [];
    posts.length = 0;
  });
  function serve() {
    vi.stubGlobal(
      "fetch",
      vi.fn(async (_url: string, init: { body: string }) => {
        posts.push(JSON.parse(init.body));
        return { ok: true, text: async () => "" };
      }),
    );
    const rt = new Runtime((r) => new ServeTransport(r, "", (url) => new FakeSource(url) as unknown as EventSource));
    const answer = (value: unknown) =>
      FakeSource.made.at(-1)!.fire("result", { id: posts.at(-1)!.id, kind: "value", value });
    return { rt, answer, source: () => FakeSource.made.at(-1)! };
  }

  it("a dropped stream fails the calls it owed, and calls wait for no reconnect", async () => {
    const { rt, answer, source } = serve();
    const first = rt.call("Slow");
    source().fire("open");
    await vi.waitFor(() => expect(posts).toHaveLength(1), WAIT);
    source().drop();
    await expect(first).rejects.toThrow(LOST);
    await expect(rt.call("Echo")).rejects.toThrow(LOST); // while it reconnects
    expect(posts).toHaveLength(1);

    source().fire("open");
    const again = rt.call("Echo");
    await vi.waitFor(() => expect(posts).toHaveLength(2), WAIT);
    answer("back");
    await expect(again).resolves.toBe("back");
    expect(FakeSource.made).toHaveLength(1);
  });

  it("a refused stream fails the calls waiting for it, and the next call opens a new one", async () => {
    const { rt, answer, source } = serve();
    const waiting = rt.call("Echo");
    source().refuse();
    await expect(waiting).rejects.toThrow(LOST);
    expect(posts).toHaveLength(0);

    const next = rt.call("Echo");
    await vi.waitFor(() => expect(FakeSource.made).toHaveLength(2), WAIT);
    source().fire("open");
    await vi.waitFor(() => expect(posts).toHaveLength(1), WAIT);
    answer("fresh");
    await expect(next).resolves.toBe("fresh");
  });
});

describe("window actions", () => {
  afterEach(() => vi.unstubAllGlobals());
  it("maximise and unmaximise ask for what they name", async () => {
    const sent: string[] = [];
    vi.stubGlobal("__tunivo", { transport: "webkit", token: "t" });
    vi.stubGlobal("webkit", { messageHandlers: { tunivo: { postMessage: (m: string) => sent.push(m) } } });
    const rt = await import("./index");
    rt.WindowMaximise();
    rt.WindowUnmaximise();
    rt.WindowToggleMaximise();
    rt.WindowMinimise();
    expect(sent.map((m) => JSON.parse(m).kind)).toEqual(["maximise", "unmaximise", "maximise-toggle", "minimise"]);
  });
});
