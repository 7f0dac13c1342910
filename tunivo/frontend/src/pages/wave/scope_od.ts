// The drive's scope objects (index 0x2300) and the small rules around them:
// where channel sources go, and the trigger mode bits.

export const SCOPE = {
  period: 0x230008,
  offset: 0x230009,
  samples: 0x23000a,
  mode: 0x23000b,
  triggerSource: 0x23000c,
  level: 0x23000d,
  mask: 0x23000e,
} as const;

// Single slots of channels 1 to 8 and the 32-bit sources of the channel pairs.
export const SLOT_ODS = [0x230001, 0x230002, 0x230003, 0x230004, 0x230014, 0x230015, 0x230016, 0x230017];
export const PAIR_ODS = [0x230005, 0x230006, 0x230018, 0x230019];

// A channel source: the object's OD key in the upper bits, its bit length in
// the lowest byte.
export const sourceOf = (od: number, bits: number): number => (od * 256 + (bits & 0xff)) >>> 0;
export const sourceOd = (src: number): number => Math.floor(src / 256);
export const sourceBits = (src: number): number => src & 0xff;

export interface Layout {
  // Drives with 8 channels (else 4).
  eight: boolean;
  // Every channel takes one slot whatever its width ("Scope_Spand" is "2").
  spand: boolean;
}

// The source objects a capture uses, in slot order.
export function sourceOds(l: Layout): number[] {
  const singles = SLOT_ODS.slice(0, l.eight ? 8 : 4);
  if (l.spand) return singles;
  return [...singles, ...PAIR_ODS.slice(0, l.eight ? 4 : 2)];
}

export interface Write {
  od: number;
  value: number;
}

// The writes that place the sources; a source that finds no room is left
// out. Answers the writes and the sources left out.
export function allocate(sources: number[], l: Layout): { writes: Write[]; left: number[] } {
  const n = l.eight ? 8 : 4;
  const used = new Array<boolean>(n).fill(false);
  const writes: Write[] = [];
  const left: number[] = [];
  for (const src of sources) {
    if (!l.spand && sourceBits(src) === 0x20) {
      let placed = false;
      for (let p = 0; p < n / 2; p++) {
        if (used[2 * p] || used[2 * p + 1]) continue;
        used[2 * p] = used[2 * p + 1] = true;
        writes.push({ od: PAIR_ODS[p], value: src });
        placed = true;
        break;
      }
      if (!placed) left.push(src);
      continue;
    }
    const i = used.indexOf(false);
    if (i < 0) {
      left.push(src);
      continue;
    }
    used[i] = true;
    writes.push({ od: SLOT_ODS[i], value: src });
  }
  return { writes, left };
}

// The sources read back, placed into channel slots 1..n: a pair source takes
// the first free slot of its pair. Empty slots are left out.
export function channelSlots(values: Record<number, number>, l: Layout): { name: string; source: number }[] {
  const n = l.eight ? 8 : 4;
  const slots: number[] = SLOT_ODS.slice(0, n).map((od) => Number(values[od] ?? 0) >>> 0);
  if (!l.spand) {
    PAIR_ODS.slice(0, n / 2).forEach((od, p) => {
      const src = Number(values[od] ?? 0) >>> 0;
      if (!src) return;
      if (!slots[2 * p]) slots[2 * p] = src;
      else if (!slots[2 * p + 1]) slots[2 * p + 1] = src;
    });
  }
  return slots.flatMap((source, i) => (source ? [{ name: `CH${i + 1}`, source }] : []));
}

export type Edge = 1 | 0 | 8; // rising, falling, both

// The trigger mode written back: the edge, the comparison type (bit 1) and
// whether the mask is used (bit 2); other bits stay as read.
export function triggerMode(read: number, edge: Edge, compare: 0 | 1, useMask: boolean): number {
  let v = read >>> 0;
  if (edge === 8) v |= 8;
  else if (edge === 1) v = (v & ~8) | 1;
  else v &= ~9;
  v = useMask ? v | 4 : v & ~4;
  v = compare ? v | 2 : v & ~2;
  return v >>> 0;
}

// The edge a mode value stands for.
export function edgeOf(mode: number): Edge {
  if ((mode & 15) >= 8) return 8;
  return mode & 1 ? 1 : 0;
}

// Channels decoded in slot order, named "CH1" … in the user's order of
// objects: 32-bit sources take pairs, so slot order can differ from the order
// chosen. Objects not in that order follow in slot order; an empty order
// leaves the channels as they are. Answers the channels renamed in their new
// order and, for each old name, the new one.
export function inUserOrder<T extends { name: string; od: number }>(chs: T[], order: number[]): { chs: T[]; renamed: Record<string, string> } {
  if (!order.length) return { chs, renamed: Object.fromEntries(chs.map((c) => [c.name, c.name])) };
  const taken = new Array<boolean>(order.length).fill(false);
  const rank = chs.map((c, i) => {
    const at = order.findIndex((od, k) => !taken[k] && od === c.od);
    if (at < 0) return order.length + i;
    taken[at] = true;
    return at;
  });
  const sorted = chs.map((c, i) => ({ c, r: rank[i] })).sort((a, b) => a.r - b.r);
  const renamed: Record<string, string> = {};
  const out = sorted.map(({ c }, i) => {
    renamed[c.name] = `CH${i + 1}`;
    return { ...c, name: `CH${i + 1}` };
  });
  return { chs: out, renamed };
}
