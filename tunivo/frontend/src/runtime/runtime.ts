import type { EventMessage, Receiver, ResultMessage, Transport, WindowKind } from "./protocol";

export type Listener = (...args: any[]) => void;

interface Pending {
  resolve(v: unknown): void;
  reject(e: Error): void;
}

interface Subscription {
  cb: Listener;
  once: boolean;
}

// Calls and events over whichever transport the page was loaded with.
export class Runtime implements Receiver {
  private transport: Transport | null = null;
  private readonly pending = new Map<string, Pending>();
  private readonly listeners = new Map<string, Subscription[]>();
  // Results of the loopback server reach every open page: ids carry a
  // per-page prefix so one page never takes another's answer.
  private readonly prefix = Math.random().toString(36).slice(2, 10);
  private seq = 0;
  // Events nobody listened to, newest last, for listeners of names that are
  // made unique by a request key: the program may announce a request's end
  // before the page has its key.
  private unheard: EventMessage[] = [];
  static readonly UNHEARD_KEEP = 256;

  constructor(private readonly makeTransport: (r: Receiver) => Transport) {}

  private get t(): Transport {
    if (!this.transport) this.transport = this.makeTransport(this);
    return this.transport;
  }

  // Resolves with the operation's value (undefined when it answers nothing),
  // rejects with an Error carrying the operation's error text.
  call(name: string, ...args: unknown[]): Promise<any> {
    const id = `${this.prefix}-${++this.seq}`;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      const t = this.t;
      t.ready()
        // A call settled while it waited (its transport broke) is not sent:
        // it would run with nobody to hear its answer.
        .then(() => (this.pending.has(id) ? t.postCall(id, name, args) : undefined))
        .catch((err: unknown) => {
          if (this.pending.delete(id)) reject(asError(err));
        });
    });
  }

  // Subscribes cb to every event of that name; the answer unsubscribes it.
  EventsOn(name: string, cb: Listener): () => void {
    return this.add(name, cb, false);
  }

  // Subscribes cb to the next event of that name only.
  EventsOnce(name: string, cb: Listener): () => void {
    return this.add(name, cb, true);
  }

  // Like EventsOn, but first hands cb the events of that name that arrived
  // while nobody listened. For names unique to one request only.
  EventsOnReplay(name: string, cb: Listener): () => void {
    const off = this.add(name, cb, false);
    const missed = this.unheard.filter((e) => e.name === name);
    if (missed.length) {
      this.unheard = this.unheard.filter((e) => e.name !== name);
      for (const e of missed) {
        try {
          cb(...e.args);
        } catch (err) {
          console.error(`listener of ${name}:`, err);
        }
      }
    }
    return off;
  }

  // Removes every listener of each name.
  EventsOff(...names: string[]): void {
    for (const n of names) this.listeners.delete(n);
  }

  // A page event for the program; fire and forget.
  EventsEmit(name: string, ...args: unknown[]): void {
    const t = this.t;
    t.ready()
      .then(() => t.postEvent(name, args))
      .catch((err: unknown) => console.error(`event ${name}: ${asError(err).message}`));
  }

  WindowAction(kind: WindowKind): void {
    try {
      this.t.window(kind);
    } catch (err) {
      console.error(`window ${kind}: ${asError(err).message}`);
    }
  }

  // Opens the event stream early, so program events sent before the first
  // call reach the page.
  start(): Promise<void> {
    return this.t.ready();
  }

  onResult(r: ResultMessage): void {
    const p = this.pending.get(r.id);
    if (!p) return;
    this.pending.delete(r.id);
    if (r.kind === "error") p.reject(new Error(typeof r.error === "string" ? r.error : String(r.error)));
    else if (r.kind === "nothing") p.resolve(undefined);
    else p.resolve(r.value);
  }

  // Every call still waiting fails: its answer, if one comes, has nowhere to go.
  onLost(reason: string): void {
    const waiting = [...this.pending.values()];
    this.pending.clear();
    for (const p of waiting) p.reject(new Error(reason));
  }

  onEvent(e: EventMessage): void {
    const subs = this.listeners.get(e.name);
    if (!subs || subs.length === 0) {
      this.unheard.push(e);
      if (this.unheard.length > Runtime.UNHEARD_KEEP) this.unheard.shift();
      return;
    }
    // A listener that subscribes or unsubscribes while it runs changes the
    // next delivery, not this one.
    const now = subs.slice();
    const kept = subs.filter((s) => !s.once);
    if (kept.length) this.listeners.set(e.name, kept);
    else this.listeners.delete(e.name);
    for (const s of now) {
      try {
        s.cb(...e.args);
      } catch (err) {
        console.error(`listener of ${e.name}:`, err);
      }
    }
  }

  private add(name: string, cb: Listener, once: boolean): () => void {
    const sub: Subscription = { cb, once };
    const list = this.listeners.get(name);
    if (list) list.push(sub);
    else this.listeners.set(name, [sub]);
    return () => {
      const cur = this.listeners.get(name);
      if (!cur) return;
      const rest = cur.filter((s) => s !== sub);
      if (rest.length) this.listeners.set(name, rest);
      else this.listeners.delete(name);
    };
  }
}

function asError(err: unknown): Error {
  return err instanceof Error ? err : new Error(String(err));
}
