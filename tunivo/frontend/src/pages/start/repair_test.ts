import { describe, expect, it } from "vitest";
import { repairCheck } from "./repair";

describe("driver-repair check", () => {
  it.each([
    ["no adapter to repair", async (): Promise<string> => "", false, true, []],
    ["a failed look-up goes on", async (): Promise<string> => Promise.reject(new Error("no ports")), false, true, []],
    ["repaired", async (): Promise<string> => "COM3", true, true, ["COM3"]],
    ["repair refused", async (): Promise<string> => "COM3", false, false, ["COM3"]],
  ] as const)("%s", async (_, find, answer, want, asked) => {
    const prompted: string[] = [];
    const ok = await repairCheck("COM3", {
      find,
      prompt: async (com) => {
        prompted.push(com);
        return answer;
      },
    });
    expect(ok).toBe(want);
    expect(prompted).toEqual(asked);
  });
});
