// The arithmetic of the trial run and the tuning screens: the speed profile
// of one stroke, the speed-loop bandwidth a stiffness gives, and the target
// of one jog step.

export interface Profile {
  kind: "trapezoid" | "triangle";
  // Peak speed in rpm, rounded up as the chart labels it.
  peak: number;
  // Corner times in ms: end of the ramp up, start of the ramp down, end of
  // the ramp down, end of the pause. A triangle has no flat part (t2 = t1).
  t1: number;
  t2: number;
  t3: number;
  t4: number;
}

// speed in rpm, acc and dec in rps/s, distance in revolutions, pause in ms.
// Zero distance is a stroke that never leaves the start: only the pause.
export function motionProfile(speed: number, acc: number, dec: number, distance: number, pause: number): Profile | null {
  const S = Math.abs(distance);
  if (![speed, acc, dec, S, pause].every(Number.isFinite) || speed <= 0 || acc <= 0 || dec <= 0) return null;
  if (S === 0) return { kind: "triangle", peak: 0, t1: 0, t2: 0, t3: 0, t4: pause };
  const A = speed;
  const I = acc;
  const B = dec;
  if ((A * A * (I + B)) / (2 * I * B) < 3600 * S) {
    const t1 = (50 * A) / (3 * I);
    const t2 = ((60 * S) / A + (A * (B - I)) / (120 * I * B)) * 1000;
    const t3 = t2 + (50 * A) / (3 * B);
    return { kind: "trapezoid", peak: Math.ceil(A), t1, t2, t3, t4: t3 + pause };
  }
  const v = 60 * Math.sqrt((2 * I * B * S) / (I + B));
  const t1 = (1000 * v) / I / 60;
  const t3 = t1 + (1000 * v) / B / 60;
  return { kind: "triangle", peak: Math.ceil(v), t1, t2: t1, t3, t4: t3 + pause };
}

// The chart's points: time (ms) and speed (rpm) at each corner.
export function profilePoints(p: Profile): [number, number][] {
  return [
    [0, 0],
    [p.t1, p.peak],
    [p.t2, p.peak],
    [p.t3, 0],
    [p.t4, 0],
  ];
}

// Speed-loop bandwidth in Hz by stiffness level 0 to 32 (level 32 repeats 500).
export const BANDWIDTH = [
  1.5, 2, 2.5, 3, 3.5, 4.5, 6, 7.5, 9, 11, 14, 18, 22, 27, 35, 40, 50, 60, 75, 90, 115, 140, 170, 210, 240, 280, 310, 340, 370, 400,
  450, 500, 500,
] as const;

// The bandwidth of level n with fine adjustment f (5 is the centre): between
// the level and its lower neighbour below 5, its upper one from 5 on. NaN
// where the neighbour does not exist or the inputs are not whole levels.
export function bandwidth(n: number, f: number): number {
  if (!Number.isInteger(n) || !Number.isFinite(f)) return NaN;
  const T = (i: number) => (i >= 0 && i < BANDWIDTH.length ? BANDWIDTH[i] : NaN);
  if (f < 5) return ((f - 5) * (T(n) - T(n - 1))) / 5 + T(n);
  return ((f - 5) * (T(n + 1) - T(n))) / 5 + T(n);
}

export const bandwidthText = (n: number, f: number): string => {
  const b = bandwidth(n, f);
  return Number.isFinite(b) ? String(Math.round(b * 100) / 100) : "-";
};

// One jog step: from the shown position x0 (pulses in unit mode 1, else
// increments) by speed (rpm) over 50 ms, with perRev the pulses or
// increments of one revolution.
export function jogTarget(x0: number, speed: number, perRev: number, forward: boolean): number {
  const step = speed * 50 * (perRev / 6000);
  return forward ? x0 + step : x0 - step;
}

// Unit mode 1 counts in pulses; any other value, also none, in increments.
export function jogUnits(unitMode: unknown): { pos: "pulse" | "inc"; perRev: "pulse/r" | "inc/r" } {
  return Number(unitMode) === 1 ? { pos: "pulse", perRev: "pulse/r" } : { pos: "inc", perRev: "inc/r" };
}

// After a tuning the adaptive notches are kept as found (bit 1 cleared); a
// notch that found no frequency (15000) is switched off as well (bit 0).
export const NO_NOTCH = 15000;
export function notchCleaned(cfg: number, freq: number): number {
  let v = cfg & ~2;
  if (freq === NO_NOTCH) v &= ~1;
  return v;
}

// The speed feedback mode is bits 0-2 of its object; the high bits are kept
// and the rest is the choice.
export const FEEDBACK_MODES = [0, 1, 2, 4] as const;
export const feedbackModeWord = (now: number, choice: number): number => (now & 0xf0) + choice;
