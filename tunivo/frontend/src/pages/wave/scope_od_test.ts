import { describe, expect, it } from "vitest";
import { allocate, channelSlots, edgeOf, inUserOrder, sourceOds, sourceOf, triggerMode, type Layout } from "./scope_od";

const S16 = (od: number) => sourceOf(od, 0x10);
const S32 = (od: number) => sourceOf(od, 0x20);
const S8 = (od: number) => sourceOf(od, 0x08);
const FOUR: Layout = { eight: false, spand: false };
const EIGHT: Layout = { eight: true, spand: false };
const FOUR_SPAND: Layout = { eight: false, spand: true };
const EIGHT_SPAND: Layout = { eight: true, spand: true };

describe("placing channel sources", () => {
  it.each([
    {
      why: "a 32-bit source takes the pair 1+2, the next 16-bit one slot 3",
      l: FOUR,
      src: [S32(0x606400), S16(0x607800)],
      want: [[0x230005, S32(0x606400)], [0x230003, S16(0x607800)]],
    },
    {
      why: "a 16-bit source first pushes the 32-bit one to the pair 3+4",
      l: FOUR,
      src: [S16(0x607800), S32(0x606400), S8(0x604100)],
      want: [[0x230001, S16(0x607800)], [0x230006, S32(0x606400)], [0x230002, S8(0x604100)]],
    },
    {
      why: "with every channel in one slot a 32-bit source takes a single slot",
      l: FOUR_SPAND,
      src: [S32(0x606400), S16(0x607800)],
      want: [[0x230001, S32(0x606400)], [0x230002, S16(0x607800)]],
    },
    {
      why: "an eight-channel drive goes on in slots 14 to 17",
      l: EIGHT_SPAND,
      src: [1, 2, 3, 4, 5, 6].map((i) => S16(0x606000 + i)),
      want: [0x230001, 0x230002, 0x230003, 0x230004, 0x230014, 0x230015].map((od, i) => [od, S16(0x606001 + i)]),
    },
    {
      why: "an eight-channel drive has the pairs 18 and 19",
      l: EIGHT,
      src: [S32(0x606400), S32(0x606c00), S32(0x60ff00), S16(0x607800), S32(0x607a00)],
      want: [
        [0x230005, S32(0x606400)],
        [0x230006, S32(0x606c00)],
        [0x230018, S32(0x60ff00)],
        [0x230016, S16(0x607800)],
      ],
      left: [S32(0x607a00)],
    },
    {
      why: "a 32-bit source finds no free pair after a single slot in each",
      l: FOUR,
      src: [S16(1 << 8), S16(0x607800), S16(0x607900), S32(0x606400)],
      want: [[0x230001, S16(1 << 8)], [0x230002, S16(0x607800)], [0x230003, S16(0x607900)]],
      left: [S32(0x606400)],
    },
  ])("$why", ({ l, src, want, left }) => {
    const got = allocate(src, l);
    expect(got.writes.map((w) => [w.od, w.value])).toEqual(want);
    expect(got.left).toEqual(left ?? []);
  });

  it("a source keeps the object key's top bits (no sign from the shift)", () => {
    expect(sourceOf(0xf06400, 0x20)).toBe(0xf0640020);
  });

  it.each([
    { l: FOUR, want: [0x230001, 0x230002, 0x230003, 0x230004, 0x230005, 0x230006] },
    { l: FOUR_SPAND, want: [0x230001, 0x230002, 0x230003, 0x230004] },
    { l: EIGHT, want: [0x230001, 0x230002, 0x230003, 0x230004, 0x230014, 0x230015, 0x230016, 0x230017, 0x230005, 0x230006, 0x230018, 0x230019] },
  ])("the source objects of $l", ({ l, want }) => expect(sourceOds(l)).toEqual(want));
});

describe("channels from the sources read back", () => {
  it.each([
    {
      why: "the pair source of 1+2 fills slot 1, slot 3 stays",
      l: FOUR,
      v: { 0x230005: S32(0x606400), 0x230003: S16(0x607800) },
      want: [["CH1", S32(0x606400)], ["CH3", S16(0x607800)]],
    },
    {
      why: "the pair source takes the second slot when the first is set",
      l: FOUR,
      v: { 0x230003: S16(0x607800), 0x230006: S32(0x606400) },
      want: [["CH3", S16(0x607800)], ["CH4", S32(0x606400)]],
    },
    {
      why: "pair objects are not read with one slot per channel",
      l: FOUR_SPAND,
      v: { 0x230005: S32(0x606400), 0x230002: S16(0x607800) },
      want: [["CH2", S16(0x607800)]],
    },
    {
      why: "slots 5 to 8 of an eight-channel drive",
      l: EIGHT,
      v: { 0x230014: S16(0x607800), 0x230019: S32(0x606400) },
      want: [["CH5", S16(0x607800)], ["CH7", S32(0x606400)]],
    },
  ])("$why", ({ l, v, want }) => {
    expect(channelSlots(v as unknown as Record<number, number>, l).map((c) => [c.name, c.source])).toEqual(want);
  });
});

describe("channel names in the user's order", () => {
  const A = 0x607800,
    B = 0x606400,
    C = 0x604100;
  it.each([
    {
      why: "a 32-bit source placed in slot 3 after two narrow ones is the second channel chosen",
      chs: [
        { name: "CH1", od: A },
        { name: "CH2", od: C },
        { name: "CH3", od: B },
      ],
      order: [A, B, C],
      want: [["CH1", A, "CH1"], ["CH2", B, "CH3"], ["CH3", C, "CH2"]],
    },
    {
      why: "gaps between slots close up",
      chs: [
        { name: "CH1", od: B },
        { name: "CH3", od: A },
      ],
      order: [A, B],
      want: [["CH1", A, "CH3"], ["CH2", B, "CH1"]],
    },
    {
      why: "an object the order does not know follows in slot order",
      chs: [
        { name: "CH1", od: C },
        { name: "CH2", od: A },
        { name: "CH4", od: B },
      ],
      order: [B],
      want: [["CH1", B, "CH4"], ["CH2", C, "CH1"], ["CH3", A, "CH2"]],
    },
    {
      why: "the same object twice keeps its slots' order",
      chs: [
        { name: "CH1", od: A },
        { name: "CH2", od: B },
        { name: "CH3", od: A },
      ],
      order: [B, A, A],
      want: [["CH1", B, "CH2"], ["CH2", A, "CH1"], ["CH3", A, "CH3"]],
    },
    {
      why: "no order set: the slot names stay",
      chs: [
        { name: "CH2", od: A },
        { name: "CH4", od: B },
      ],
      order: [],
      want: [["CH2", A, "CH2"], ["CH4", B, "CH4"]],
    },
  ])("$why", ({ chs, order, want }) => {
    const got = inUserOrder(chs, order);
    const back = Object.fromEntries(Object.entries(got.renamed).map(([from, to]) => [to, from]));
    expect(got.chs.map((c) => [c.name, c.od, back[c.name]])).toEqual(want);
  });
});

describe("trigger mode bits", () => {
  it.each([
    { why: "both edges set bit 3 and keep bit 0", read: 0x1, edge: 8, cmp: 0, mask: false, want: 0x9 },
    { why: "rising clears bit 3 and sets bit 0", read: 0x8, edge: 1, cmp: 0, mask: false, want: 0x1 },
    { why: "falling clears bits 3 and 0", read: 0x9, edge: 0, cmp: 0, mask: false, want: 0x0 },
    { why: "the mask sets bit 2, absolute comparison bit 1", read: 0x0, edge: 1, cmp: 1, mask: true, want: 0x7 },
    { why: "signed comparison and no mask clear bits 1 and 2; high bits stay", read: 0xf6, edge: 0, cmp: 0, mask: false, want: 0xf0 },
  ] as const)("$why", ({ read, edge, cmp, mask, want }) => {
    expect(triggerMode(read, edge, cmp, mask)).toBe(want);
  });

  it.each([
    [0x0, 0],
    [0x1, 1],
    [0x8, 8],
    [0x9, 8],
    [0x17, 1],
    [0x1e, 8],
    [0x16, 0],
  ])("mode %i has edge %i", (mode, edge) => expect(edgeOf(mode)).toBe(edge));
});
