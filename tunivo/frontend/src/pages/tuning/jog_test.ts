import { describe, expect, it } from "vitest";
import { Jog, type JogIO } from "./jog";

// A drive whose steps and reads are counted; the test decides when the
// target is reached and when a press ends.
function fakeDrive(opts: { setupFails?: boolean; reachedAfter?: number; stepFailsAt?: number } = {}) {
  const log: string[] = [];
  let steps = 0;
  let polls = 0;
  let wake: (() => void) | null = null;
  const tick = () => new Promise<void>((r) => setTimeout(r, 0));
  const io: JogIO = {
    setup: async () => {
      log.push("setup");
      return opts.setupFails ? null : { speed: 7 };
    },
    step: async (fwd) => {
      steps++;
      log.push(fwd ? "step+" : "step-");
      await tick();
      const w = wake;
      wake = null;
      w?.();
      return opts.stepFailsAt === undefined || steps < opts.stepFailsAt;
    },
    targetReached: async () => {
      polls++;
      await tick();
      return opts.reachedAfter !== undefined && polls >= opts.reachedAfter;
    },
    finish: async (kept) => {
      log.push(`finish:${JSON.stringify(kept)}`);
    },
    sleep: () => tick(),
  };
  const afterSteps = (n: number) =>
    new Promise<void>((resolve) => {
      const check = () => (steps >= n ? resolve() : (wake = check));
      check();
    });
  return { io, log, afterSteps, steps: () => steps, polls: () => polls };
}

describe("jog", () => {
  it("steps while held; a release waits for the target, then puts the profile back once", async () => {
    const d = fakeDrive({ reachedAfter: 3 });
    const jog = new Jog(d.io);
    const done = jog.press(true);
    await d.afterSteps(4);
    jog.release();
    await done;
    const n = d.steps();
    expect(d.log.filter((l) => l.startsWith("finish"))).toEqual(['finish:{"speed":7}']);
    expect(d.log.at(-1)).toBe('finish:{"speed":7}');
    expect(d.polls()).toBe(3);
    expect(jog.busy).toBe(false);
    // Nothing steps on after the end.
    await new Promise((r) => setTimeout(r, 5));
    expect(d.steps()).toBe(n);
  });

  it("a release during the set-up makes no step", async () => {
    const d = fakeDrive({ reachedAfter: 1 });
    const jog = new Jog(d.io);
    const done = jog.press(false);
    jog.release();
    await done;
    expect(d.log).toEqual(["setup", 'finish:{"speed":7}']);
  });

  it("a refused step ends the steps though the button is held", async () => {
    const d = fakeDrive({ reachedAfter: 1, stepFailsAt: 2 });
    await new Jog(d.io).press(true);
    expect(d.log).toEqual(["setup", "step+", "step+", 'finish:{"speed":7}']);
  });

  it("a failed set-up neither steps nor writes the end", async () => {
    const d = fakeDrive({ setupFails: true });
    await new Jog(d.io).press(true);
    expect(d.log).toEqual(["setup"]);
  });

  it("closing the screen ends the wait of a drive that never reports the target", async () => {
    const d = fakeDrive();
    const jog = new Jog(d.io);
    const done = jog.press(true);
    await d.afterSteps(2);
    jog.release();
    while (d.polls() < 5) await new Promise((r) => setTimeout(r, 0));
    await jog.close();
    await done;
    expect(d.log.at(-1)).toBe('finish:{"speed":7}');
    // Pressed again after closing: nothing.
    await jog.press(true);
    expect(d.log.filter((l) => l === "setup")).toHaveLength(1);
  });

  it("closing mid-jog stops the steps at once", async () => {
    const d = fakeDrive({ reachedAfter: 1 });
    const jog = new Jog(d.io);
    const done = jog.press(false);
    await d.afterSteps(3);
    await jog.close();
    await done;
    expect(d.log.at(-1)).toBe('finish:{"speed":7}');
  });

  it("a second press while a jog ends starts no second one", async () => {
    const d = fakeDrive({ reachedAfter: 2 });
    const jog = new Jog(d.io);
    const first = jog.press(true);
    await d.afterSteps(1);
    jog.release();
    const second = jog.press(false);
    await Promise.all([first, second]);
    expect(d.log.filter((l) => l === "setup")).toHaveLength(1);
    expect(d.log).not.toContain("step-");
  });
});
