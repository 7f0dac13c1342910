// The page zoom in percent, kept in browser storage under "mc_zoom".
export const ZOOM_KEY = "mc_zoom";

export function parseZoom(text: string | null | undefined): number {
  if (text === null || text === undefined || text.trim() === "") return 100;
  const n = Number(text);
  return Number.isFinite(n) && n > 0 ? n : 100;
}

export function readZoom(storage: Pick<Storage, "getItem"> | undefined = globalThis.localStorage): number {
  try {
    return parseZoom(storage?.getItem(ZOOM_KEY));
  } catch {
    return 100;
  }
}

export function writeZoom(zoom: number, storage: Pick<Storage, "setItem"> | undefined = globalThis.localStorage): void {
  try {
    storage?.setItem(ZOOM_KEY, String(zoom));
  } catch {
    // storage full or refused: the zoom still applies to this page
  }
}

// The root element's style: scaled from its top-left corner and enlarged in
// inverse proportion, so the scaled page still fills the window.
export function zoomStyle(zoom: number): Record<string, string> {
  if (zoom === 100) return { transform: "", transformOrigin: "", width: "", height: "" };
  const f = zoom / 100;
  const size = `${100 / f}%`;
  return { transform: `scale(${f})`, transformOrigin: "0 0", width: size, height: size };
}
