import { describe, expect, it } from "vitest";
import { compile, FormulaError } from "./expr";
import { fileText, parseParamFile } from "./param_file";

// Bounded random inputs for the decoders that exist only on the page: the
// formula compiler and the parameter-file reader. A fixed seed keeps every
// run the same; a failure names the input.
function rng(seed: number) {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1103515245) + 12345) >>> 0;
    return s / 2 ** 32;
  };
}

const TOKENS = ["N", "1", "2.5", "1e308", ".5", "(", ")", "+", "-", "*", "/", "^", "**", ",", " ", "[6041000F]",
  "[60FB", "sqrt", "max", "log", "pi", "e", "x", "#", "9e", "0/0"];

describe("random inputs", () => {
  it("compile to a formula or a formula error, and evaluate to a finite number or a formula error", () => {
    const next = rng(27);
    const inputs = ["(".repeat(20000) + "1" + ")".repeat(20000), "-".repeat(20000) + "1", "2^".repeat(20000) + "2", "1+".repeat(20000) + "1",
      "max(".repeat(5000) + "1" + ")".repeat(5000)];
    for (let i = 0; i < 3000; i++) {
      const n = Math.floor(next() * 12);
      inputs.push(Array.from({ length: n }, () => TOKENS[Math.floor(next() * TOKENS.length)]).join(""));
    }
    for (const text of inputs) {
      let c;
      try {
        c = compile(text);
      } catch (e) {
        expect(e, text.slice(0, 40)).toBeInstanceOf(FormulaError);
        continue;
      }
      try {
        expect(Number.isFinite(c.eval(3, () => 2)), text).toBe(true);
      } catch (e) {
        expect(e, text.slice(0, 40)).toBeInstanceOf(FormulaError);
      }
    }
  });

  it("read a parameter file or refuse it whole, and read back what they write", () => {
    const next = rng(5);
    const good = JSON.stringify({
      model: "M", version: "V", dat: "D", create_time: "", update_time: "",
      data: [{ index: 2097409, ix_name: "a", val: 3 }, { index: 2097410, ix_name: "b", val: "x" }],
      ixs: [{ index: 2097409, data_type: "Unsigned16", ix_name: "a", formula: { formula_rules: [] } }],
      deeps: { "6328833": 4 },
    });
    const alphabet = '{}[]",:0123456789.-eE nultrfasxyz\\';
    for (let i = 0; i < 3000; i++) {
      const chars = [...good];
      for (let k = 1 + Math.floor(next() * 4); k > 0; k--) {
        const at = Math.floor(next() * chars.length);
        const c = alphabet[Math.floor(next() * alphabet.length)];
        if (next() < 0.5) chars[at] = c;
        else chars.splice(at, 1);
      }
      const text = chars.join("");
      const p = parseParamFile(text);
      if (!p.ok) continue;
      const again = parseParamFile(fileText(p.file));
      expect(again, text).toEqual(p);
    }
  });
});
