// The time axis and the value axes: sample times, the divisions shown and
// the automatic scale.

// One sample period of the drive is 62.5 µs.
export const TICK_US = 62.5;
export const DIVISIONS = 10;

// The time of sample i, in ms.
export const sampleTimeMs = (i: number, period: number): number => (i * period * TICK_US) / 1000;

// ms per division that show a whole capture, rounded up to 0.01 ms.
export function xIntervalOf(samples: number, period: number): number {
  const span = (Math.max(0, samples - 1) * period * TICK_US) / 1000;
  return Math.ceil(Number(((span / DIVISIONS) * 100).toFixed(6))) / 100;
}

// The samples a continuous capture keeps: the last 10 s.
export const windowSamples = (period: number): number => Math.floor(10_000_000 / (TICK_US * Math.max(1, period)));

// The smallest step of the sequence 1, 2, 5 (times a power of ten) that is at
// least raw.
export function niceStep(raw: number): number {
  if (!(raw > 0) || !Number.isFinite(raw)) return 1;
  let p = 10 ** Math.floor(Math.log10(raw));
  for (;;) {
    for (const m of [1, 2, 5]) {
      const s = Number((m * p).toPrecision(12));
      if (s >= raw * (1 - 1e-12)) return s;
    }
    p *= 10;
  }
}

export interface Scale {
  min: number;
  max: number;
  tick: number;
}

// A scale holding every value on whole ticks, about ten divisions high.
export function autoScale(values: ArrayLike<number>): Scale {
  let lo = Infinity;
  let hi = -Infinity;
  for (let i = 0; i < values.length; i++) {
    const v = values[i];
    if (!Number.isFinite(v)) continue;
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  if (lo === Infinity) return { min: -1, max: 1, tick: 0.2 };
  if (lo === hi) {
    const d = Math.abs(lo) > 0 ? Math.abs(lo) / 10 : 1;
    lo -= d;
    hi += d;
  }
  const tick = niceStep((hi - lo) / DIVISIONS);
  const min = Number((Math.floor(lo / tick) * tick).toPrecision(12));
  const max = Number((Math.ceil(hi / tick) * tick).toPrecision(12));
  return { min, max, tick };
}

// ms per division after zooming to a visible span of ms.
export const zoomInterval = (spanMs: number): number => Math.round((spanMs / DIVISIONS) * 100) / 100;
