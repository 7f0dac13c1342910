import { describe, expect, it } from "vitest";
import { evalTrigger, type Reply } from "./trigger";

function sources(values: Record<number, Reply>) {
  const reads: number[] = [];
  return {
    reads,
    src: { get: (_no: number, od: number) => values[od], lazyRead: (_no: number, od: number) => void reads.push(od) },
  };
}

const STORE: Record<number, Reply> = {
  0x606000: { ok: true, data: 8 },
  0x607a00: { ok: false, data: "0x06020000" },
  0x607b00: { ok: false, data: "NG_TIMEOUT" },
  0x608000: { ok: false, data: "8" },
};

describe("trigger heads", () => {
  it.each([
    ["else", true],
    ["[606000]=8", true],
    ["[606000]=9", false],
    ["[606000] = 8", false],
    [" [606000]=8 && [607A00]! ", true],
    ["[606000]=8&&[607a00]!", true],
    ["[606000]=8 && [607B00]!", false],
    ["[608000]=8", false],
    ["[606000]!", false],
    ["606000=8", false],
    ["[606000]>8", false],
    ["[60600000]=8", false],
    ["", false],
    ["[606000]=8 && nonsense", false],
  ])("%j holds: %s", (head, want) => {
    const { src, reads } = sources(STORE);
    expect(evalTrigger(1, head, undefined, src)).toBe(want);
    expect(reads).toEqual([]);
  });

  it("waits for a value nobody has, reading it, unless another clause already fails", () => {
    const { src, reads } = sources({ 0x607a00: STORE[0x607a00] });
    expect(evalTrigger(1, "[606000]=8 && [607A00]!", undefined, src)).toBeNull();
    expect(reads).toEqual([0x606000]);
    expect(evalTrigger(1, "[606000]=8 && [607A00]=1", undefined, src)).toBe(false);
  });

  it("takes the given values before the store's", () => {
    const { src, reads } = sources(STORE);
    expect(evalTrigger(1, "[606000]=3", { [0x606000]: 3 }, src)).toBe(true);
    expect(evalTrigger(1, "[606000]=8", { [0x606000]: { ok: false, data: "NO_IX" } }, src)).toBe(false);
    expect(evalTrigger(1, "[606000]!", { [0x606000]: { ok: false, data: "NO_IX" } }, src)).toBe(true);
    expect(reads).toEqual([]);
  });
});
