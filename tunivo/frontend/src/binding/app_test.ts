import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it, vi } from "vitest";

const sent = vi.hoisted(() => new Map<string, unknown[]>());
vi.mock("../runtime", () => ({
  call: (name: string, ...args: unknown[]) => {
    sent.set(name, args);
    return Promise.resolve(null);
  },
}));

import * as binding from "./app";

// The operations the program registers, with the number of parameters each
// takes, read from the application object's sources: the bridge refuses extra
// arguments, and a missing one silently becomes a zero value.
function registeredOperations(): Map<string, number> {
  const dir = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");
  const out = new Map<string, number>();
  // Operations registered over a named method ("op(&App::x)") take the
  // parameters of its declaration in app.h.
  const header = readFileSync(join(dir, "app.h"), "utf8");
  const countParams = (params: string): number => {
    let count = 0;
    let nest = 0;
    for (const c of params) {
      if (c === "<" || c === "(" || c === "{") nest++;
      if (c === ">" || c === ")" || c === "}") nest--;
      if (c === "," && nest === 0) count++;
    }
    return params.trim() === "" ? 0 : count + 1;
  };
  const paramsAfter = (text: string, from: number): string => {
    let depth = 1;
    let params = "";
    for (let i = from; i < text.length && depth > 0; i++) {
      const c = text[i];
      if (c === "(") depth++;
      if (c === ")") depth--;
      if (depth > 0) params += c;
    }
    return params;
  };
  for (const file of readdirSync(dir).filter((f) => /^app.*\.cpp$/.test(f) && !f.endsWith("_test.cpp"))) {
    const text = readFileSync(join(dir, file), "utf8");
    const named = /Register\("(\w+)",\s*op\(&App::(\w+)\)\)/g;
    for (let m = named.exec(text); m; m = named.exec(text)) {
      const decl = new RegExp(`\\b${m[2]}\\(`).exec(header);
      if (decl) out.set(m[1], countParams(paramsAfter(header, decl.index + decl[0].length)));
    }
    const head = /Register\("(\w+)",\s*\[[^\]]*\]\s*([({])/g;
    for (let m = head.exec(text); m; m = head.exec(text)) {
      if (m[2] === "{") {
        out.set(m[1], 0);
        continue;
      }
      // The lambda's parameter list, up to its closing parenthesis.
      let depth = 1;
      let i = head.lastIndex;
      let params = "";
      for (; i < text.length && depth > 0; i++) {
        const c = text[i];
        if (c === "(") depth++;
        if (c === ")") depth--;
        if (depth > 0) params += c;
      }
      let count = 0;
      let nest = 0;
      for (const c of params) {
        if (c === "<" || c === "(" || c === "{") nest++;
        if (c === ">" || c === ")" || c === "}") nest--;
        if (c === "," && nest === 0) count++;
      }
      out.set(m[1], params.trim() === "" ? 0 : count + 1);
    }
  }
  return out;
}

describe("binding", () => {
  it("passes each operation as many arguments as the program takes", () => {
    const registered = registeredOperations();
    // The parse found the operations that must be there.
    expect(registered.get("GetOdVal")).toBe(2);
    expect(registered.get("ScanDTXs")).toBe(6);

    const mismatches: string[] = [];
    for (const [name, fn] of Object.entries(binding)) {
      if (typeof fn !== "function") continue;
      sent.clear();
      (fn as (...a: unknown[]) => unknown)(...Array.from({ length: 10 }, (_, i) => i));
      const args = sent.get(name);
      expect(args, `${name} calls the operation of its own name`).toBeDefined();
      const want = registered.get(name);
      if (want !== undefined && args!.length !== want) mismatches.push(`${name}: page ${args!.length}, program ${want}`);
    }
    expect(mismatches).toEqual([]);
  });

  it("leaves out the operations the page never calls", () => {
    const never = ["ExpectODVal", "GetDatMatchDats", "GetPjCFG", "IsCONN", "PutPjCFG", "SaveWaveRecords", "StageDpj"];
    expect(never.filter((n) => n in binding)).toEqual([]);
  });
});
