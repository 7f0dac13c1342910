import type { EventMessage, Receiver, ResultMessage, Transport, WindowKind } from "./protocol";

interface WebkitHost {
  __tunivo?: { transport?: string; token?: string };
  __tunivo_result?: (r: ResultMessage) => void;
  __tunivo_event?: (e: EventMessage) => void;
  webkit?: { messageHandlers?: { tunivo?: { postMessage(text: string): void } } };
}

export function isWindowHost(w: unknown): boolean {
  return (w as WebkitHost | undefined)?.__tunivo?.transport === "webkit";
}

// The desktop window: messages to the program's script-message handler,
// answers through the two receivers the window calls.
export class WindowTransport implements Transport {
  private readonly host: WebkitHost;

  constructor(receiver: Receiver, host: unknown = globalThis) {
    this.host = host as WebkitHost;
    this.host.__tunivo_result = (r) => {
      if (r && typeof r.id === "string") receiver.onResult(r);
    };
    this.host.__tunivo_event = (e) => {
      if (e && typeof e.name === "string") receiver.onEvent({ name: e.name, args: Array.isArray(e.args) ? e.args : [] });
    };
  }

  ready(): Promise<void> {
    return Promise.resolve();
  }

  async postCall(id: string, name: string, args: unknown[]): Promise<void> {
    this.send({ kind: "call", id, name, args });
  }

  async postEvent(name: string, args: unknown[]): Promise<void> {
    this.send({ kind: "event", name, args });
  }

  window(kind: WindowKind): void {
    this.send({ kind });
  }

  private send(msg: Record<string, unknown>): void {
    const handler = this.host.webkit?.messageHandlers?.tunivo;
    if (!handler) throw new Error("window bridge unavailable");
    handler.postMessage(JSON.stringify({ token: this.host.__tunivo?.token ?? "", ...msg }));
  }
}
