import type { EventMessage, Receiver, ResultMessage, Transport } from "./protocol";

// The loopback transport: calls and page events go out by POST, results and
// program events come back on one event stream. The token travels as the
// cookie the server set when the page was loaded with it.
export class ServeTransport implements Transport {
  private readonly base: string;
  private opened: Promise<void> | null = null;
  private source: EventSource | null = null;

  constructor(
    private readonly receiver: Receiver,
    base = "",
  ) {
    this.base = base;
  }

  ready(): Promise<void> {
    if (!this.opened) {
      this.opened = new Promise<void>((resolve) => {
        const source = new EventSource(this.base + "/bridge/events", { withCredentials: true });
        this.source = source;
        // The stream reconnects by itself; the first open is what callers wait for.
        source.addEventListener("open", () => resolve(), { once: true });
        source.addEventListener("result", (e) => {
          const r = parse<ResultMessage>((e as MessageEvent).data);
          if (r && typeof r.id === "string") this.receiver.onResult(r);
        });
        source.addEventListener("event", (e) => {
          const m = parse<EventMessage>((e as MessageEvent).data);
          if (m && typeof m.name === "string") this.receiver.onEvent({ name: m.name, args: Array.isArray(m.args) ? m.args : [] });
        });
      });
    }
    return this.opened;
  }

  async postCall(id: string, name: string, args: unknown[]): Promise<void> {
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
