// The points a plot draws of its curves: a canvas line through many samples
// in one pixel column costs the samples, while the eye sees only the column's
// lowest and highest value. So each column of the visible range keeps, per
// curve, its smallest and largest value in the order they came, at the
// column's first and last time; a column with one sample keeps it as it is.
// The first and the last point drawn are kept as they are, and so is one
// point on each side of the range, so the lines run on to its edges.

export interface Points {
  x: ArrayLike<number>;
  ys: ArrayLike<number>[];
}

// The first index whose time is not below t (times ascend).
function firstAtOrAfter(x: ArrayLike<number>, t: number): number {
  let lo = 0;
  let hi = x.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (x[mid] < t) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// The points of x/ys to draw over [min, max] in `columns` pixel columns. At
// most two points a column: fewer points than that come back untouched.
export function decimate(x: ArrayLike<number>, ys: ArrayLike<number>[], min: number, max: number, columns: number): Points {
  const cols = Math.floor(columns);
  if (!(max > min) || !(cols >= 1)) return { x, ys };
  // The visible points and one on each side.
  const from = Math.max(0, firstAtOrAfter(x, min) - 1);
  const to = Math.min(x.length, firstAtOrAfter(x, max) + 1);
  if (to - from <= 2 * cols + 2) return { x, ys };

  const k = ys.length;
  const outX = new Float64Array(2 * cols + 4);
  const outYs = Array.from({ length: k }, () => new Float64Array(2 * cols + 4));
  let n = 0;
  const put1 = (i: number) => {
    outX[n] = x[i];
    for (let c = 0; c < k; c++) outYs[c][n] = ys[c][i];
    n++;
  };

  const lo = new Float64Array(k);
  const hi = new Float64Array(k);
  const loAt = new Int32Array(k);
  const hiAt = new Int32Array(k);
  const scale = cols / (max - min);
  // One column, [start, end): its extremes, or the sample itself.
  const flush = (start: number, end: number) => {
    if (end - start === 1) return put1(start);
    for (let c = 0; c < k; c++) {
      const y = ys[c];
      let l = NaN;
      let h = NaN;
      let la = start;
      let ha = start;
      // NaN is no value: it never becomes an extreme (a column of only
      // NaN keeps NaN).
      for (let i = start; i < end; i++) {
        const v = y[i];
        if (v !== v) continue;
        if (!(v >= l)) {
          l = v;
          la = i;
        }
        if (!(v <= h)) {
          h = v;
          ha = i;
        }
      }
      lo[c] = l;
      hi[c] = h;
      loAt[c] = la;
      hiAt[c] = ha;
    }
    outX[n] = x[start];
    outX[n + 1] = x[end - 1];
    for (let c = 0; c < k; c++) {
      const minFirst = loAt[c] <= hiAt[c];
      outYs[c][n] = minFirst ? lo[c] : hi[c];
      outYs[c][n + 1] = minFirst ? hi[c] : lo[c];
    }
    n += 2;
  };

  // The first point as it is; the columns; the last point as it is. The
  // points outside the range sit in columns of their own.
  put1(from);
  let start = from + 1;
  const last = to - 1;
  let col = Math.floor((x[start] - min) * scale);
  for (let i = start + 1; i < last; i++) {
    const c = Math.floor((x[i] - min) * scale);
    if (c === col) continue;
    flush(start, i);
    start = i;
    col = c;
  }
  if (start < last) flush(start, last);
  put1(last);
  return { x: outX.subarray(0, n), ys: outYs.map((y) => y.subarray(0, n)) };
}
