// A list of fixed-height rows that renders only what is on screen, and tells
// which rows are visible (at least a tenth on screen) once scrolling has
// stopped for a moment. While it is flung (more than half a screen in one
// step) rows are drawn in their light form, and whole once it stops.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";

export const SETTLE_MS = 100;
// Rows drawn beyond each edge of the view: few, since every row drawn in a
// scrolled frame is work done before that frame shows.
const OVERSCAN = 3;

export function visibleRange(scrollTop: number, viewH: number, rowH: number, count: number): [number, number] {
  if (count === 0 || viewH <= 0) return [0, -1];
  const first = Math.max(0, Math.floor((scrollTop + 0.1 * rowH) / rowH));
  const last = Math.min(count - 1, Math.ceil((scrollTop + viewH - 0.1 * rowH) / rowH) - 1);
  return [first, last];
}

export function VirtualRows(props: {
  count: number;
  // Changes whenever the rows change (a new filter): the visible rows are
  // told again even when their count stayed.
  rowsKey?: unknown;
  rowHeight: number;
  height: number | string;
  initialIndex?: number;
  onSettled(first: number, last: number): void;
  onShownChange?(shown: boolean): void;
  // light: the list is being flung; a cheap form of the row is enough.
  row(i: number, light: boolean): ReactNode;
  testId?: string;
}) {
  const { count, rowHeight: H } = props;
  const box = useRef<HTMLDivElement>(null);
  const [top, setTop] = useState(0);
  const [viewH, setViewH] = useState(0);
  const [flung, setFlung] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const settled = useRef(props.onSettled);
  settled.current = props.onSettled;

  const settle = useCallback(() => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      const el = box.current;
      if (!el) return;
      const [a, b] = visibleRange(el.scrollTop, el.clientHeight, H, count);
      setFlung(false);
      settled.current(a, b);
    }, SETTLE_MS);
  }, [H, count]);

  // Nothing here reads the layout before the first paint (a forced layout of
  // the whole new page): the first rows are drawn for an estimated height,
  // and the observer tells the real one once the browser has laid it out.
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    if (props.initialIndex) {
      el.scrollTop = props.initialIndex * H;
      setTop(props.initialIndex * H);
    }
    const ro = new ResizeObserver(() => {
      setViewH(el.clientHeight);
      setTop(el.scrollTop);
      settle();
    });
    ro.observe(el);
    return () => ro.disconnect();
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    settle();
    return () => {
      if (timer.current) clearTimeout(timer.current);
    };
  }, [settle, props.rowsKey]);

  // A list hidden with its tab (or scrolled out of the page) is not shown.
  const shownCb = useRef(props.onShownChange);
  shownCb.current = props.onShownChange;
  useEffect(() => {
    const el = box.current;
    if (!el || typeof IntersectionObserver === "undefined") return;
    const io = new IntersectionObserver((es) => shownCb.current?.(es.some((e) => e.isIntersecting)));
    io.observe(el);
    return () => io.disconnect();
  }, []);

  const estimate = typeof props.height === "number" ? props.height : typeof window === "undefined" ? 600 : window.innerHeight;
  const [a, b] = visibleRange(top, viewH || estimate, H, count);
  const from = Math.max(0, a - OVERSCAN);
  const to = Math.min(count - 1, b + OVERSCAN);
  // Rows are keyed by their slot in the drawn window, not by their index: a
  // row scrolled in takes over the elements of one scrolled out, and is
  // patched instead of built anew.
  // (Counted for the larger of the two heights, so the real one arriving
  // keeps the rows' keys.)
  const slots = Math.ceil(Math.max(viewH, estimate) / H) + 2 + 2 * OVERSCAN;
  const rows: ReactNode[] = [];
  for (let i = from; i <= to; i++) {
    rows.push(
      // Each row is laid out on its own: a new row makes no other row's layout stale.
      <div key={i % slots} style={{ position: "absolute", top: i * H, height: H, left: 0, right: 0, contain: "strict" }}>
        {props.row(i, flung)}
      </div>,
    );
  }
  return (
    <div
      ref={box}
      data-testid={props.testId}
      style={{ height: props.height, overflowY: "auto", position: "relative" }}
      onScroll={(e) => {
        const el = e.target as HTMLDivElement;
        if (Math.abs(el.scrollTop - top) > el.clientHeight / 2) setFlung(true);
        setTop(el.scrollTop);
        settle();
      }}
    >
      <div style={{ height: count * H, position: "relative" }}>{rows}</div>
    </div>
  );
}
