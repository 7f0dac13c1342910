// Whether the project's session is connected, as the page last learned it:
// from the status words the frame watches (a device whose reply is ok is
// online), from the answers of its own start and stop, and from the
// session's abort event.
import { useSyncExternalStore } from "react";
import { EventsOn } from "../../runtime";

export const EVENT_ABORT = "event:uart:abort";

let connected = false;
const listeners = new Set<() => void>();

export function setConnected(v: boolean): void {
  if (v === connected) return;
  connected = v;
  for (const l of [...listeners]) l();
}

export const isConnected = () => connected;

// The online state of the devices changed: some online means connected,
// answers that all failed mean not.
export function followOnline(online: number, answered: number): void {
  if (online > 0) setConnected(true);
  else if (answered > 0) setConnected(false);
}

function subscribe(cb: () => void): () => void {
  listeners.add(cb);
  return () => listeners.delete(cb);
}

export function useConnected(): boolean {
  return useSyncExternalStore(subscribe, isConnected);
}

// The abort event says the link was lost (true) or came back (false);
// wasConnected tells whether the page had it up before.
export function followAbort(onAbort?: (lost: boolean, wasConnected: boolean) => void): () => void {
  return EventsOn(EVENT_ABORT, (lost: unknown) => {
    const was = connected;
    setConnected(lost !== true);
    onAbort?.(lost === true, was);
  });
}
