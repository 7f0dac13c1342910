import { describe, expect, it, vi } from "vitest";

const prog = vi.hoisted(() => ({ answers: [] as unknown[], calls: 0 }));
vi.mock("../../binding/app", () => ({
  GetDatIXs: vi.fn(async () => {
    prog.calls++;
    return prog.answers.shift();
  }),
}));

import { cachedListRows, fullListRows } from "./list_rows";

const rows = (...ods: number[]) => ({ ok: true, data: ods.map((index) => ({ index })) });

describe("fullListRows", () => {
  // Each step: the call's arguments, the program's answer when it is asked,
  // and what the step must see.
  const steps: { what: string; args: [number, string, string, boolean?]; answer?: unknown; asks: boolean; ods: number[] | null }[] = [
    { what: "a first fetch asks and sorts", args: [1, "A", "x"], answer: rows(3, 1, 2), asks: true, ods: [1, 2, 3] },
    { what: "the same device, DAT and appId are kept", args: [1, "A", "x"], asks: false, ods: [1, 2, 3] },
    { what: "fresh asks again", args: [1, "A", "x", true], answer: rows(4), asks: true, ods: [4] },
    { what: "a new appId asks again", args: [1, "A", "y"], answer: rows(5), asks: true, ods: [5] },
    { what: "a failure is answered", args: [1, "B", "y"], answer: { ok: false, data: "open assert" }, asks: true, ods: null },
    { what: "and not kept", args: [1, "B", "y"], answer: rows(6), asks: true, ods: [6] },
  ];
  it.each(steps)("$what", async (s) => {
    if (s.answer) prog.answers.push(s.answer);
    const before = prog.calls;
    const a = await fullListRows(...s.args);
    expect(prog.calls > before).toBe(s.asks);
    expect(a.ok ? a.rows.map((r) => r.index) : null).toEqual(s.ods);
    // What drawing finds without waiting.
    expect(cachedListRows(s.args[0], s.args[1], s.args[2])?.map((r) => r.index) ?? null).toEqual(s.ods);
  });
});
