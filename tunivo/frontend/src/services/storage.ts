// The page's keys in browser storage (besides "mc_zoom", see app/zoom.ts).
type Store = Pick<Storage, "getItem" | "setItem">;

export const AUTO_CHECK_UPDATE_KEY = "auto_check_update";
export const FIRMWARE_PATHS_KEY = "firmware_paths";
export const FIRMWARE_PATHS_KEEP = 10;

function read(s: Store | undefined, key: string): string | null {
  try {
    return s?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function write(s: Store | undefined, key: string, value: string): void {
  try {
    s?.setItem(key, value);
  } catch {
    // storage refused: the choice lasts for this page only
  }
}

// "false" turns the update check at start off; anything else leaves it on.
export function autoCheckUpdate(s: Store | undefined = globalThis.localStorage): boolean {
  return read(s, AUTO_CHECK_UPDATE_KEY) !== "false";
}

export function setAutoCheckUpdate(on: boolean, s: Store | undefined = globalThis.localStorage): void {
  write(s, AUTO_CHECK_UPDATE_KEY, on ? "true" : "false");
}

// Firmware files used, most recent last; a broken entry reads as none.
export function firmwarePaths(s: Store | undefined = globalThis.localStorage): string[] {
  const text = read(s, FIRMWARE_PATHS_KEY);
  if (!text) return [];
  try {
    const v = JSON.parse(text);
    return Array.isArray(v) ? v.filter((p): p is string => typeof p === "string") : [];
  } catch {
    return [];
  }
}

// Adds a path not yet listed, keeping the 10 most recent.
export function addFirmwarePath(path: string, s: Store | undefined = globalThis.localStorage): string[] {
  const list = firmwarePaths(s);
  if (list.includes(path)) return list;
  const next = [...list, path].slice(-FIRMWARE_PATHS_KEEP);
  write(s, FIRMWARE_PATHS_KEY, JSON.stringify(next));
  return next;
}

export function removeFirmwarePath(path: string, s: Store | undefined = globalThis.localStorage): string[] {
  const next = firmwarePaths(s).filter((p) => p !== path);
  write(s, FIRMWARE_PATHS_KEY, JSON.stringify(next));
  return next;
}
