import type { EventMessage, Receiver, ResultMessage, Transport } from "./protocol";

// The text a call fails with when its answer was lost with the event stream.
export const LOST = "connection to the program lost";

// The loopback transport: calls and page events go out by POST, results and
// program events come back on one event stream. The token travels as the
// cookie the server set when the page was loaded with it.
//
// Answers travel only on the stream: when it breaks, those on their way are
// gone, so every call waiting then fails (the receiver's onLost). The browser
// reconnects by itself; a stream that will not (refused, not just dropped)
// fails the calls waiting for it, and the next call opens a new one.
export class ServeTransport implements Transport {
  private readonly base: string;
  private opened: Promise<void> | null = null;
  private source: EventSource | null = null;

  constructor(
    private readonly receiver: Receiver,
    base = "",
    private readonly makeSource: (url: string) => EventSource = (url) =>
      new EventSource(url, { withCredentials: true }),
  ) {
    this.base = base;
  }

  ready(): Promise<void> {
    if (!this.opened) {
      this.opened = new Promise<void>((resolve, reject) => {
        const source = this.makeSource(this.base + "/bridge/events");
        this.source = source;
        source.addEventListener("open", () => resolve());
        source.addEventListener("error", () => {
          if (this.source !== source) return;
          this.receiver.onLost(LOST);
          if (source.readyState === 2 /* CLOSED */) {
            source.close();
            this.source = null;
            this.opened = null;
            reject(new Error(LOST));
          }
        });
        source.addEventListener("result", (e) => {
          const r = parse<ResultMessage>((e as MessageEvent).data);
          if (r && typeof r.id === "string") this.receiver.onResult(r);
        });
        source.addEventListener("event", (e) => {
          const m = parse<EventMessage>((e as MessageEvent).data);
          if (m && typeof m.name === "string") this.receiver.onEvent({ name: m.name, args: Array.isArray(m.args) ? m.args : [] });
        });
      });
      // Nobody may be waiting on it when it fails.
      this.opened.catch(() => undefined);
    }
    return this.opened;
  }

  async postCall(id: string, name: string, args: unknown[]): Promise<void> {
    // While the stream reconnects an answer could be sent to the broken one.
    if (this.source?.readyState !== 1 /* OPEN */) throw new Error(LOST);
    await this.post("/bridge/call", { id, name, args });
  }

  async postEvent(name: string, args: unknown[]): Promise<void> {
    await this.post("/bridge/event", { name, args });
  }

  window(): void {}

  close(): void {
    this.source?.close();
    this.source = null;
    this.opened = null;
  }

  private async post(path: string, body: unknown): Promise<void> {
    const res = await fetch(this.base + path, {
      method: "POST",
      credentials: "same-origin",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
    });
    if (!res.ok) {
      const text = (await res.text().catch(() => "")).trim();
      throw new Error(text || `${path}: HTTP ${res.status}`);
    }
  }
}

function parse<T>(data: unknown): T | null {
  if (typeof data !== "string") return null;
  try {
    return JSON.parse(data) as T;
  } catch {
    return null;
  }
}
