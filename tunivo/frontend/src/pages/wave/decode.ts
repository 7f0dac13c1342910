// Turns the bytes of a capture into one list of raw values per channel:
// samples one after another, within a sample the channels in slot order,
// each value little-endian in its type's width and sign.

const TYPES: Record<string, { width: 1 | 2 | 4; signed: boolean }> = {
  Integer8: { width: 1, signed: true },
  Unsigned8: { width: 1, signed: false },
  Integer16: { width: 2, signed: true },
  Unsigned16: { width: 2, signed: false },
  Integer32: { width: 4, signed: true },
  Unsigned32: { width: 4, signed: false },
};

export class UnsupportedType extends Error {
  constructor(readonly type: string) {
    super(`unsupported channel data type: ${type}`);
  }
}

export interface DecodeChannel {
  name: string;
  type: string;
}

export function sampleWidth(chs: DecodeChannel[]): number {
  let w = 0;
  for (const c of chs) {
    const t = TYPES[c.type];
    if (!t) throw new UnsupportedType(c.type);
    w += t.width;
  }
  return w;
}

// Each channel's width and sign, in slot order. Throws UnsupportedType.
export function channelPlan(chs: DecodeChannel[]): { width: 1 | 2 | 4; signed: boolean }[] {
  return chs.map((c) => {
    const t = TYPES[c.type];
    if (!t) throw new UnsupportedType(c.type);
    return t;
  });
}

export function readValue(bytes: ArrayLike<number>, at: number, width: number, signed: boolean): number {
  let v = 0;
  for (let k = width - 1; k >= 0; k--) v = v * 256 + (bytes[at + k] & 0xff);
  if (signed) {
    const half = 2 ** (8 * width - 1);
    if (v >= half) v -= 2 * half;
  }
  return v;
}

// Decodes whole samples from `from` (a byte offset); trailing bytes of a
// sample cut short are ignored. stride is the bytes per sample when the drive
// pads its samples beyond the channels' widths. Throws UnsupportedType.
export function decodeSamples(
  bytes: ArrayLike<number>,
  chs: DecodeChannel[],
  from = 0,
  stride = 0,
): Record<string, number[]> {
  const used = sampleWidth(chs);
  const width = Math.max(used, stride);
  const out: Record<string, number[]> = {};
  for (const c of chs) out[c.name] = [];
  const plan = chs.map((c) => ({ list: out[c.name], ...TYPES[c.type] }));
  if (used === 0) return out;
  for (let s = from; s + width <= bytes.length; s += width) {
    let at = s;
    for (const p of plan) {
      p.list.push(readValue(bytes, at, p.width, p.signed));
      at += p.width;
    }
  }
  return out;
}
