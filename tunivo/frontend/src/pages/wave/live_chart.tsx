// The curves of a continuous capture while it runs. It redraws on its own at
// most once a frame when samples come, so the rest of the screen is not
// drawn again for every message.
import { useEffect, useState } from "react";
import { autoScale, TICK_US, windowSamples } from "./axis";
import { WaveChart, type Cursors } from "./chart";
import type { Accumulator } from "./continuous";

// Tells the live chart that samples came.
export class Ticker {
  private fns = new Set<() => void>();
  on(fn: () => void): () => void {
    this.fns.add(fn);
    return () => this.fns.delete(fn);
  }
  tick(): void {
    for (const fn of this.fns) fn();
  }
}

export interface LiveSource {
  acc: Accumulator;
  names: string[];
  colors: string[];
  period: number;
}

export function LiveChart(p: { live: LiveSource; ticker: Ticker; cursors: Cursors; onCursors(c: Cursors): void }) {
  const [stamp, setStamp] = useState(0);
  useEffect(() => {
    let frame = 0;
    const off = p.ticker.on(() => {
      if (!frame)
        frame = requestAnimationFrame(() => {
          frame = 0;
          setStamp((x) => x + 1);
        });
    });
    return () => {
      off();
      cancelAnimationFrame(frame);
    };
  }, [p.ticker]);

  const { acc, names, colors, period } = p.live;
  const dt = (period * TICK_US) / 1000;
  // The accumulator's own views: nothing of the window is copied or
  // converted per redraw, and a long window is drawn from its bins.
  const d = acc.drawn();
  const span = windowSamples(period) * dt;
  const last = d.x.length ? d.x[d.x.length - 1] : 0;
  const curves = names.map((n, i) => {
    const sc = autoScale(d.ys[i]);
    return { name: n, color: colors[i], values: d.ys[i], min: sc.min, max: sc.max, selected: false };
  });
  const start = Math.max(0, last - span);
  const xInterval = span / 10;
  const { cursors } = p;
  return (
    <>
      <WaveChart x={d.x} curves={curves} start={start} xInterval={xInterval} cursors={cursors} stamp={stamp} onCursors={p.onCursors} />
      <div data-testid="wave-axis" data-start={start} data-interval={xInterval} data-points={acc.x.length} data-drawn={d.x.length}>
        {xInterval} ms/div · Δt {((cursors.x2 - cursors.x1) * xInterval * 10).toFixed(3)} ms
      </div>
    </>
  );
}
