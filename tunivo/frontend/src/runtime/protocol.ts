// The messages the program sends the page, the same on both transports.
export interface ResultMessage {
  id: string;
  kind: "value" | "nothing" | "error";
  value?: unknown;
  error?: string;
}

export interface EventMessage {
  name: string;
  args: unknown[];
}

export type WindowKind = "drag" | "minimise" | "maximise" | "unmaximise" | "maximise-toggle" | "close";

// What the page asks of a transport. Calls and page events are posted only
// once the transport can hear the answers (ready), so no result is lost.
export interface Transport {
  ready(): Promise<void>;
  postCall(id: string, name: string, args: unknown[]): Promise<void>;
  postEvent(name: string, args: unknown[]): Promise<void>;
  // The frameless window's title-bar actions; nothing where there is no window.
  window(kind: WindowKind): void;
}

export interface Receiver {
  onResult(r: ResultMessage): void;
  onEvent(e: EventMessage): void;
  // The way back from the program broke: answers on their way are lost.
  onLost(reason: string): void;
}
