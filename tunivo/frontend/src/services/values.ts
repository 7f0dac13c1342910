// Small value helpers of the screens.

// Negative values count in two's complement, as the drive holds them.
export function bit(value: number, n: number): number {
  if (!Number.isFinite(value)) return 0;
  return Number((BigInt.asUintN(64, BigInt(Math.trunc(value))) >> BigInt(n)) & 1n);
}

export function setBit(value: number, n: number, on: boolean): number {
  const has = bit(value, n) === 1;
  if (has === on) return value;
  return on ? value + 2 ** n : value - 2 ** n;
}

// The bits of a value, least significant first, at least width of them; a
// negative value gives its two's complement in width bits.
export function bits(value: number, width = 8): number[] {
  if (!Number.isFinite(value)) return new Array(width).fill(0);
  let v = BigInt(Math.trunc(value));
  if (v < 0n) v = BigInt.asUintN(width, v);
  const out: number[] = [];
  for (; v > 0n; v >>= 1n) out.push(Number(v & 1n));
  while (out.length < width) out.push(0);
  return out;
}

// The byte widths of the integer data types.
const WIDTH: Record<string, number> = {
  Integer8: 1,
  Unsigned8: 1,
  Integer16: 2,
  Unsigned16: 2,
  Integer32: 4,
  Unsigned32: 4,
};

export const isIntegerType = (t: string): boolean => Object.hasOwn(WIDTH, t);
// Types without a width of their own (text, blocks) count as 4 bytes.
export const byteWidth = (t: string): number => WIDTH[t] ?? 4;

// A value read as text: its bytes least significant first, up to the first
// zero byte, within the byte width of the data type.
export function valueToText(value: number, dataType: string): string {
  const width = byteWidth(dataType);
  if (typeof value !== "number" || !Number.isFinite(value)) return "";
  let v = BigInt.asUintN(width * 8, BigInt(Math.trunc(value)));
  let out = "";
  for (let i = 0; i < width; i++) {
    const c = Number(v & 0xffn);
    if (c === 0) break;
    out += String.fromCharCode(c);
    v >>= 8n;
  }
  return out;
}

// Text as a number: character codes little-endian, base 256.
export function textToNumber(text: string): number {
  let n = 0;
  for (let i = text.length - 1; i >= 0; i--) n = n * 256 + (text.charCodeAt(i) & 0xff);
  return n;
}

// A number rounded to 4 decimals for display.
export function round4(v: number): number {
  return Math.round(v * 1e4) / 1e4;
}

function versionParts(v: string): number[] {
  return v
    .split("-")[0]
    .split(".")
    .map((p) => parseInt(p, 10) || 0);
}

// Orders versions newest first by their dotted numbers before "-".
export function compareVersionsDesc(a: string, b: string): number {
  const pa = versionParts(a);
  const pb = versionParts(b);
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const d = (pb[i] ?? 0) - (pa[i] ?? 0);
    if (d !== 0) return d;
  }
  return 0;
}
