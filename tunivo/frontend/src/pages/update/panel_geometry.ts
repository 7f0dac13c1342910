// Where the assistant panel sits: its first place, drags kept inside the
// window, resizes from any edge down to a least size, and the folded button.

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}
export interface Size {
  width: number;
  height: number;
}

export const PANEL_MIN: Size = { width: 300, height: 500 };
export const FOLDED = 30;

export function initialRect(win: Size): Rect {
  const width = Math.min(380, win.width - 20);
  const height = Math.min(Math.round((win.height * 3) / 4), win.height - 80);
  return {
    width,
    height,
    left: Math.max(10, win.width - 10 - width),
    top: Math.max(10, win.height - 70 - height),
  };
}

const clamp = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(v, Math.max(lo, hi)));

// The rect moved by (dx, dy), kept inside the window.
export function dragRect(r: Rect, dx: number, dy: number, win: Size): Rect {
  return { ...r, left: clamp(r.left + dx, 0, win.width - r.width), top: clamp(r.top + dy, 0, win.height - r.height) };
}

// Edges being dragged: any of "n", "s", "e", "w".
export type Edges = string;

// The rect with the named edges moved by (dx, dy): never below the least
// size, never past the window; the opposite edge stays where it was.
export function resizeRect(r: Rect, edges: Edges, dx: number, dy: number, win: Size): Rect {
  let { left, top } = r;
  let right = r.left + r.width;
  let bottom = r.top + r.height;
  if (edges.includes("e")) right = clamp(right + dx, left + PANEL_MIN.width, win.width);
  if (edges.includes("w")) left = clamp(left + dx, 0, right - PANEL_MIN.width);
  if (edges.includes("s")) bottom = clamp(bottom + dy, top + PANEL_MIN.height, win.height);
  if (edges.includes("n")) top = clamp(top + dy, 0, bottom - PANEL_MIN.height);
  return { left, top, width: right - left, height: bottom - top };
}

// The folded button keeps the panel's lower right corner.
export function foldedRect(r: Rect): Rect {
  return { left: r.left + r.width - FOLDED, top: r.top + r.height - FOLDED, width: FOLDED, height: FOLDED };
}
