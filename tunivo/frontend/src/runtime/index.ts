// The page's one way to the program: calls by name, program events, page
// events, the shell's log and window actions. Which transport carries them
// (the desktop window's message handler or the loopback server) stays hidden.
import { Runtime, type Listener } from "./runtime";
import { ServeTransport } from "./serve_transport";
import { WindowTransport, isWindowHost } from "./window_transport";

export type { Listener } from "./runtime";

const runtime = new Runtime((r) => (isWindowHost(globalThis) ? new WindowTransport(r) : new ServeTransport(r)));

export function call(name: string, ...args: unknown[]): Promise<any> {
  return runtime.call(name, ...args);
}
export function EventsOn(name: string, cb: Listener): () => void {
  return runtime.EventsOn(name, cb);
}
export function EventsOnReplay(name: string, cb: Listener): () => void {
  return runtime.EventsOnReplay(name, cb);
}
export function EventsOnce(name: string, cb: Listener): () => void {
  return runtime.EventsOnce(name, cb);
}
export function EventsOff(...names: string[]): void {
  runtime.EventsOff(...names);
}
export function EventsEmit(name: string, ...args: unknown[]): void {
  runtime.EventsEmit(name, ...args);
}
export function StartRuntime(): Promise<void> {
  return runtime.start();
}

// The shell's own operations: the page's lines for the "gui" log, the
// system browser and the clipboard. A failure of these is never the page's
// business, so they are fire and forget.
function shellCall(name: string, ...args: unknown[]): void {
  runtime.call(name, ...args).catch(() => undefined);
}
export const LogDebug = (text: string) => shellCall("LogDebug", text);
export const LogInfo = (text: string) => shellCall("LogInfo", text);
export const LogWarning = (text: string) => shellCall("LogWarning", text);
export const LogError = (text: string) => shellCall("LogError", text);
export const BrowserOpenURL = (url: string) => shellCall("BrowserOpenURL", url);
export function ClipboardSetText(text: string): Promise<boolean> {
  if (typeof navigator !== "undefined" && navigator.clipboard) {
    return navigator.clipboard.writeText(text).then(
      () => true,
      () => false,
    );
  }
  return Promise.resolve(false);
}

// The frameless window's title bar.
export const WindowDrag = () => runtime.WindowAction("drag");
export const WindowMinimise = () => runtime.WindowAction("minimise");
export const WindowMaximise = () => runtime.WindowAction("maximise");
export const WindowUnmaximise = () => runtime.WindowAction("unmaximise");
export const WindowToggleMaximise = () => runtime.WindowAction("maximise-toggle");
export const WindowClose = () => runtime.WindowAction("close");
// False where there is no window (serve mode) or the answer does not come.
export function WindowIsMaximised(): Promise<boolean> {
  return runtime.call("WindowIsMaximised").then(
    (v) => v === true,
    () => false,
  );
}

// One folder of the home folder, for the dialogs the page draws in serve mode.
export interface FolderEntry {
  name: string;
  dir: boolean;
  size: number;
}
export interface FolderListing {
  path: string;
  parent: string; // "" at the home folder
  home: string;
  entries: FolderEntry[];
  truncated: boolean;
}
export const ShellListFolder = (folder: string): Promise<FolderListing> => runtime.call("ShellListFolder", folder);
