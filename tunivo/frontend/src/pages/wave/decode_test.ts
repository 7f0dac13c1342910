import { describe, expect, it } from "vitest";
import { decodeSamples, UnsupportedType } from "./decode";

const le = (v: number, w: number) => Array.from({ length: w }, (_, k) => Math.floor(((v < 0 ? 2 ** (8 * w) + v : v) / 2 ** (8 * k)) % 256));

describe("decoding capture bytes", () => {
  it.each([
    {
      why: "mixed widths and signs, sample after sample",
      chs: [
        { name: "CH1", type: "Integer32" },
        { name: "CH2", type: "Unsigned8" },
        { name: "CH3", type: "Integer16" },
      ],
      bytes: [...le(-2, 4), ...le(200, 1), ...le(-300, 2), ...le(70000, 4), ...le(255, 1), ...le(32767, 2)],
      want: { CH1: [-2, 70000], CH2: [200, 255], CH3: [-300, 32767] },
    },
    {
      why: "the extremes of each width",
      chs: [
        { name: "a", type: "Unsigned32" },
        { name: "b", type: "Integer8" },
        { name: "c", type: "Unsigned16" },
      ],
      bytes: [...le(0xffffffff, 4), ...le(-128, 1), ...le(0xffff, 2)],
      want: { a: [0xffffffff], b: [-128], c: [0xffff] },
    },
    {
      why: "a sample cut short is left out",
      chs: [{ name: "CH1", type: "Integer16" }],
      bytes: [...le(-1, 2), ...le(5, 2), 0x01],
      want: { CH1: [-1, 5] },
    },
  ])("$why", ({ chs, bytes, want }) => {
    expect(decodeSamples(bytes, chs)).toEqual(want);
  });

  it("a stride wider than the channels skips the padding of each sample", () => {
    const bytes = [...le(-7, 2), 9, 9, 9, 9, 9, 9, ...le(8, 2), 9, 9, 9, 9, 9, 9];
    expect(decodeSamples(bytes, [{ name: "CH1", type: "Integer16" }], 0, 8)).toEqual({ CH1: [-7, 8] });
  });

  it("an unsupported type names itself", () => {
    const run = () => decodeSamples([0, 0, 0, 0], [{ name: "CH1", type: "Visible String" }]);
    expect(run).toThrow(UnsupportedType);
    try {
      run();
    } catch (e) {
      expect((e as UnsupportedType).type).toBe("Visible String");
    }
  });
});
