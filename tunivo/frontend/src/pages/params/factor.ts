// The factor group's SI-unit objects: 32-bit values of four bytes counted
// from the most significant: byte 0 is a signed power of ten, byte 1 the
// unit code (position), byte 2 the time code (velocity, acceleration). This
// is the layout the drives hold (0x00B50300: power 0, inc, per second) and
// the one the program decodes; counting from the least significant byte
// would read every shipped default as an unknown unit.

export const POSITION_CODES: Record<number, string> = { 1: "m", 16: "rad", 65: "°", 180: "rev", 181: "inc" };
export const TIME_CODES: Record<number, string> = { 3: "s", 71: "min" };
export const ACC_CODES: Record<number, string> = { 87: "s²" };

const shiftOf = (i: number) => 8 * (3 - i);

export function getByte(v: number, i: number): number {
  return Math.floor((v >>> 0) / 2 ** shiftOf(i)) & 0xff;
}

export function setByte(v: number, i: number, b: number): number {
  const bytes = [0, 1, 2, 3].map((k) => getByte(v, k));
  bytes[i] = b & 0xff;
  return bytes.reduce((s, x, k) => s + x * 2 ** shiftOf(k), 0);
}

export const power = (v: number): number => {
  const b = getByte(v, 0);
  return b >= 128 ? b - 256 : b;
};

export const setPower = (v: number, p: number): number => setByte(v, 0, p < 0 ? p + 256 : p);

const SUPERSCRIPT: Record<string, string> = {
  "-": "⁻",
  "0": "⁰",
  "1": "¹",
  "2": "²",
  "3": "³",
  "4": "⁴",
  "5": "⁵",
  "6": "⁶",
  "7": "⁷",
  "8": "⁸",
  "9": "⁹",
};
const sup = (n: number) => [...String(n)].map((c) => SUPERSCRIPT[c] ?? c).join("");

// The unit a power and a unit name make: dm, cm, mm for metres; 10 and the
// unit for power 1; 10 with a superscript power otherwise; an unknown unit
// gives the power only.
export function unitText(p: number, unit: string | undefined): string {
  if (unit === undefined) return `10${sup(p)}`;
  if (unit === "m" && p >= -3 && p <= -1) return ["mm", "cm", "dm"][p + 3];
  if (p === 0) return unit;
  if (p === 1) return `10${unit}`;
  return `10${sup(p)}${unit}`;
}
