// The curves of a wave: one value scale per channel, the time axis in ms,
// the two pairs of cursors, zooming by dragging over the time axis and
// choosing a curve by clicking it. Drawn with uPlot on a canvas, from at most
// two points per pixel column of the visible range (decimate.ts): a redraw
// costs the plot's width, not the samples, which keeps a continuous capture
// smooth.
import { useEffect, useRef } from "react";
import uPlot from "uplot";
import "uplot/dist/uPlot.min.css";
import { DIVISIONS } from "./axis";
import { decimate } from "./decimate";

export const CURSOR_COLOR = "#AD4E00";

export interface Curve {
  name: string;
  color: string;
  values: ArrayLike<number>;
  min: number;
  max: number;
  selected: boolean;
}

export interface Cursors {
  x1: number;
  x2: number;
  y1: number;
  y2: number;
}
export const DEFAULT_CURSORS: Cursors = { x1: 0.1, x2: 0.9, y1: 0.9, y2: 0.1 };

export interface ChartProps {
  // Times in ms, one per sample.
  x: ArrayLike<number>;
  curves: Curve[];
  // The visible window: start and ms per division (10 divisions).
  start: number;
  xInterval: number;
  cursors: Cursors;
  // Bumped by the owner when the data changed in place (continuous capture).
  stamp: number;
  onZoom?(min: number, max: number): void;
  onSelect?(name: string): void;
  onCursors?(c: Cursors): void;
}

type Line = keyof Cursors;

// Room left for the legend below the plot.
const LEGEND_PX = 56;
const plotHeight = (el: HTMLElement) => Math.max(200, el.clientHeight - LEGEND_PX);

function drawCursors(u: uPlot, c: Cursors) {
  const { left, top, width, height } = u.bbox;
  const ctx = u.ctx;
  ctx.save();
  ctx.strokeStyle = CURSOR_COLOR;
  ctx.lineWidth = devicePixelRatio || 1;
  ctx.setLineDash([6, 4]);
  ctx.beginPath();
  for (const f of [c.x1, c.x2]) {
    const px = Math.round(left + f * width);
    ctx.moveTo(px, top);
    ctx.lineTo(px, top + height);
  }
  for (const f of [c.y1, c.y2]) {
    const py = Math.round(top + (1 - f) * height);
    ctx.moveTo(left, py);
    ctx.lineTo(left + width, py);
  }
  ctx.stroke();
  ctx.restore();
}

export function WaveChart(p: ChartProps) {
  const host = useRef<HTMLDivElement>(null);
  const plot = useRef<uPlot | null>(null);
  const props = useRef(p);
  props.current = p;
  const shape = p.curves.map((c) => `${c.name}:${c.color}:${c.selected}`).join("|");

  // One redraw in the next frame at most, of the points of the props as they
  // are then, for the plot's width as it is then.
  const pending = useRef(0);
  const redraw = useRef(() => {
    if (pending.current) return;
    pending.current = requestAnimationFrame(() => {
      pending.current = 0;
      const u = plot.current;
      if (!u) return;
      const q = props.current;
      const min = q.start;
      const max = q.start + q.xInterval * DIVISIONS;
      const d = decimate(q.x, q.curves.map((c) => c.values), min, max, u.bbox.width);
      u.setData([d.x, ...d.ys] as unknown as uPlot.AlignedData, true);
      const box = host.current;
      if (!box) return;
      box.dataset.drawn = String(Number(box.dataset.drawn ?? 0) + 1);
      box.dataset.points = String(d.x.length);
    });
  });

  // A new plot when the channels change; data and scales are set below.
  useEffect(() => {
    const el = host.current;
    if (!el) return;
    const sel = p.curves.findIndex((c) => c.selected);
    const axisCurve = sel >= 0 ? sel : 0;
    // The value axis only grows: a width that follows its labels would
    // resize the plot, and so its canvas, whenever the scale changes.
    let valueAxisPx = 0;
    const opts: uPlot.Options = {
      width: Math.max(200, el.clientWidth),
      height: plotHeight(el),
      // Points on whole pixels: a hairline along a pixel column is drawn
      // without spreading over its neighbours, which, without a GPU, makes
      // the canvas several times cheaper to draw for the same curves.
      pxAlign: 1,
      legend: { show: true, live: true },
      cursor: { drag: { x: true, y: false, setScale: false }, focus: { prox: 16 } },
      scales: {
        x: {
          time: false,
          range: () => {
            const q = props.current;
            return [q.start, q.start + q.xInterval * DIVISIONS];
          },
        },
        ...Object.fromEntries(
          p.curves.map((_c, i) => [
            `y${i}`,
            {
              range: (): uPlot.Range.MinMax => {
                const k = props.current.curves[i];
                return k ? [k.min, k.max] : [-1, 1];
              },
            },
          ]),
        ),
      },
      axes: [
        {
          label: "ms",
          splits: (u) => {
            const q = props.current;
            const min = u.scales.x.min ?? q.start;
            const max = u.scales.x.max ?? min + 1;
            const step = (max - min) / DIVISIONS;
            return Array.from({ length: DIVISIONS + 1 }, (_, i) => min + i * step);
          },
          values: (_u, splits) => splits.map((v) => String(Number(v.toFixed(3)))),
        },
        {
          scale: `y${axisCurve}`,
          stroke: p.curves[axisCurve]?.color ?? "#333",
          splits: (u) => {
            const s = u.scales[`y${axisCurve}`];
            const min = s?.min ?? 0;
            const max = s?.max ?? 1;
            const step = (max - min) / DIVISIONS;
            return Array.from({ length: DIVISIONS + 1 }, (_, i) => min + i * step);
          },
          values: (_u, splits) => splits.map((v) => String(Number(v.toPrecision(6)))),
          size: (_u, values) => {
            const chars = Math.max(0, ...(values ?? []).map((v) => String(v).length));
            valueAxisPx = Math.max(valueAxisPx, 24 + 7 * chars);
            return valueAxisPx;
          },
        },
      ],
      series: [
        { label: "ms" },
        ...p.curves.map((c, i) => ({
          label: c.name,
          stroke: c.color,
          // One pixel is drawn as a hairline, several times faster than
          // any wider line where the canvas is drawn without a GPU.
          width: c.selected ? 2 : 1,
          scale: `y${i}`,
          points: { show: false },
        })),
      ],
      hooks: {
        draw: [(u: uPlot) => drawCursors(u, props.current.cursors)],
        setSelect: [
          (u: uPlot) => {
            if (u.select.width < 2) return;
            const min = u.posToVal(u.select.left, "x");
            const max = u.posToVal(u.select.left + u.select.width, "x");
            u.setSelect({ left: 0, top: 0, width: 0, height: 0 }, false);
            props.current.onZoom?.(min, max);
          },
        ],
      },
    };
    // The points come with the first redraw, once the plot knows its width.
    const u = new uPlot(opts, [[], ...p.curves.map(() => [])] as uPlot.AlignedData, el);
    plot.current = u;
    el.dataset.curves = String(p.curves.length);

    // A click near a curve chooses it; a press near a cursor line drags it.
    let dragging: Line | null = null;
    const near = (e: PointerEvent): Line | null => {
      const r = u.over.getBoundingClientRect();
      const fx = (e.clientX - r.left) / r.width;
      const fy = 1 - (e.clientY - r.top) / r.height;
      const c = props.current.cursors;
      const tol = 6 / r.width;
      const toly = 6 / r.height;
      for (const k of ["x1", "x2"] as const) if (Math.abs(c[k] - fx) < tol) return k;
      for (const k of ["y1", "y2"] as const) if (Math.abs(c[k] - fy) < toly) return k;
      return null;
    };
    const down = (e: PointerEvent) => {
      dragging = near(e);
      if (dragging) {
        e.stopPropagation();
        e.preventDefault();
      }
    };
    const move = (e: PointerEvent) => {
      if (!dragging) return;
      const r = u.over.getBoundingClientRect();
      const f = dragging[0] === "x" ? (e.clientX - r.left) / r.width : 1 - (e.clientY - r.top) / r.height;
      props.current.onCursors?.({ ...props.current.cursors, [dragging]: Math.min(1, Math.max(0, f)) });
    };
    const up = () => (dragging = null);
    const click = () => {
      const idx = u.cursor.idx;
      const top = u.cursor.top;
      if (idx === null || idx === undefined || top === undefined) return;
      let best = -1;
      let bestD = 12;
      // The index is one of the drawn points, not of the samples.
      props.current.curves.forEach((_c, i) => {
        const v = u.data[i + 1]?.[idx];
        if (typeof v !== "number" || !Number.isFinite(v)) return;
        const d = Math.abs(u.valToPos(v, `y${i}`) - top);
        if (d < bestD) {
          bestD = d;
          best = i;
        }
      });
      if (best >= 0) props.current.onSelect?.(props.current.curves[best].name);
    };
    u.over.addEventListener("pointerdown", down, true);
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    u.over.addEventListener("click", click);
    const ro = new ResizeObserver(() => {
      u.setSize({ width: Math.max(200, el.clientWidth), height: plotHeight(el) });
      redraw.current();
    });
    ro.observe(el);
    return () => {
      ro.disconnect();
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      u.destroy();
      plot.current = null;
    };
    // The plot is rebuilt only when the channels change.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [shape]);

  // New data, window or scales.
  useEffect(() => redraw.current(), [p.stamp, p.start, p.xInterval, p.x, p.curves, p.cursors]);
  useEffect(() => () => cancelAnimationFrame(pending.current), []);

  // The box takes its size from the screen, never from the plot inside it:
  // a plot sized from a box it can grow would grow it on every resize.
  return (
    <div
      ref={host}
      className="wave-chart"
      data-testid="wave-chart"
      style={{ width: "100%", flex: "1 1 0", minHeight: 320, overflow: "hidden" }}
    />
  );
}

// The chart and its legend as a PNG at twice the size, on white.
export async function chartPicture(el: HTMLElement): Promise<number[]> {
  const canvas = el.querySelector("canvas");
  if (!canvas) return [];
  const legend = el.querySelector(".u-legend") as HTMLElement | null;
  const scale = 2;
  const lw = canvas.clientWidth || canvas.width;
  const lh = canvas.clientHeight || canvas.height;
  const legendH = legend ? 24 : 0;
  const out = document.createElement("canvas");
  out.width = lw * scale;
  out.height = (lh + legendH) * scale;
  const ctx = out.getContext("2d")!;
  ctx.fillStyle = "#fff";
  ctx.fillRect(0, 0, out.width, out.height);
  ctx.drawImage(canvas, 0, 0, out.width, lh * scale);
  if (legend) {
    ctx.scale(scale, scale);
    ctx.font = "12px sans-serif";
    let x = 8;
    legend.querySelectorAll("tr.u-series").forEach((row, i) => {
      if (i === 0) return;
      const label = row.querySelector(".u-label")?.textContent ?? "";
      const marker = row.querySelector(".u-marker") as HTMLElement | null;
      ctx.fillStyle = marker ? getComputedStyle(marker).borderColor || "#333" : "#333";
      ctx.fillRect(x, lh + 8, 12, 4);
      ctx.fillStyle = "#333";
      ctx.fillText(label, x + 16, lh + 14);
      x += 24 + ctx.measureText(label).width;
    });
  }
  const blob: Blob | null = await new Promise((r) => out.toBlob(r, "image/png"));
  if (!blob) return [];
  return Array.from(new Uint8Array(await blob.arrayBuffer()));
}
