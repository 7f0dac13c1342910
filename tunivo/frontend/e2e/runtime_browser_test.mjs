// Browser test of the runtime module over the loopback transport: starts the
// fixture server on the built test page, drives Debian's Chromium through
// playwright-core and checks calls, rejections, "nothing", event order and
// once-listeners. Prints "N passed, N failed"; exits 1 on any failure.
//
// node e2e/runtime_browser_test.mjs --fixture BIN --page DIR --browser CHROMIUM --work DIR
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

const opt = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) opt[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
for (const k of ["fixture", "page", "browser", "work"]) {
  if (!opt[k]) {
    console.error(`runtime browser test: --${k} is required`);
    process.exit(2);
  }
}

const CHROMIUM_FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

function startFixture() {
  mkdirSync(opt.work, { recursive: true });
  const proc = spawn(opt.fixture, [opt.page, "--address-file", join(opt.work, "address.json")], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const exited = new Promise((resolve) => proc.on("exit", (code, signal) => resolve({ code, signal })));
  const url = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("fixture printed no address")), 10000);
    createInterface({ input: proc.stdout }).once("line", (line) => {
      clearTimeout(timer);
      resolve(line.trim());
    });
    proc.on("error", reject);
  });
  return { proc, url, exited };
}

const results = [];
// Each check is bounded, so a lost answer fails the check instead of hanging.
async function check(name, fn) {
  let timer;
  try {
    await Promise.race([
      fn(),
      new Promise((_, reject) => (timer = setTimeout(() => reject(new Error("no answer within 10 s")), 10000))),
    ]);
    results.push({ name, ok: true });
  } catch (err) {
    results.push({ name, ok: false });
    console.error(`FAIL ${name}: ${err?.message ?? err}`);
  } finally {
    clearTimeout(timer);
  }
}

function expectEqual(got, want, what) {
  const g = JSON.stringify(got);
  const w = JSON.stringify(want);
  if (g !== w) throw new Error(`${what}: got ${g}, want ${w}`);
}

const fixture = startFixture();
const profile = mkdtempSync(join(opt.work, "profile-"));
let context;
try {
  const url = await fixture.url;
  context = await chromium.launchPersistentContext(profile, {
    executablePath: opt.browser,
    headless: true,
    args: CHROMIUM_FLAGS,
  });
  const page = context.pages()[0] ?? (await context.newPage());
  page.on("pageerror", (e) => console.error(`page error: ${e.message}`));
  await page.goto(url);
  await page.waitForFunction(() => document.getElementById("state")?.textContent === "ready", null, { timeout: 10000 });

  await check("a call made while the page loads gets its answer", async () => {
    expectEqual(await page.evaluate(() => window.early), ["early", 1], "early call");
  });

  await check("values come back as the operation answered them", async () => {
    const cases = [
      [],
      [0, -1, 2.5, true, false, null],
      ["", "连接断开", "quote \" and \\ and \n"],
      [{ a: [1, { b: "c" }], "0x604100": { ok: true, data: 7 } }],
    ];
    for (const args of cases) {
      expectEqual(await page.evaluate((a) => window.rt.call("Echo", ...a), args), args, `Echo ${JSON.stringify(args)}`);
    }
  });

  await check("a failure rejects with an Error holding the error text", async () => {
    for (const text of ["NG_TIMEOUT", "0x06020000", "电机重启失败"]) {
      const got = await page.evaluate(
        (t) =>
          window.rt.call("Fail", t).then(
            () => ({ resolved: true }),
            (e) => ({ isError: e instanceof Error, message: e.message }),
          ),
        text,
      );
      expectEqual(got, { isError: true, message: text }, `Fail ${text}`);
    }
  });

  await check("an unknown operation rejects", async () => {
    const got = await page.evaluate(() =>
      window.rt.call("NoSuchOperation").then(
        () => "resolved",
        (e) => (e instanceof Error && e.message.length > 0 ? "rejected" : "bad error"),
      ),
    );
    expectEqual(got, "rejected", "unknown operation");
  });

  await check('"nothing" resolves undefined, a null value resolves null', async () => {
    const got = await page.evaluate(async () => {
      const nothing = await window.rt.call("Nothing");
      const nul = await window.rt.call("Slow", 0, null);
      return { nothingIsUndefined: nothing === undefined, nullIsNull: nul === null };
    });
    expectEqual(got, { nothingIsUndefined: true, nullIsNull: true }, "nothing/null");
  });

  await check("answers find their own calls when they arrive out of order", async () => {
    const got = await page.evaluate(async () => {
      const order = [];
      const slow = window.rt.call("Slow", 300, "slow").then((v) => (order.push("slow"), v));
      const fast = window.rt.call("Echo", "fast").then((v) => (order.push("fast"), v));
      return { values: await Promise.all([slow, fast]), order };
    });
    expectEqual(got, { values: ["slow", ["fast"]], order: ["fast", "slow"] }, "out of order");
  });

  await check("events arrive in emission order, before the emitting call's answer", async () => {
    const got = await page.evaluate(async () => {
      const seen = [];
      const off = window.rt.EventsOn("seq", (n) => seen.push(n));
      const n = await window.rt.call("EmitSeq", 50);
      const atAnswer = seen.slice();
      off();
      return { n, atAnswer };
    });
    expectEqual(got, { n: 50, atAnswer: Array.from({ length: 50 }, (_, i) => i + 1) }, "EmitSeq 50");
  });

  await check("a once-listener fires once and is removed", async () => {
    const got = await page.evaluate(async () => {
      const once = [];
      const every = [];
      window.rt.EventsOnce("seq", (n) => once.push(n));
      const off = window.rt.EventsOn("seq", (n) => every.push(n));
      await window.rt.call("EmitSeq", 3);
      await window.rt.call("EmitSeq", 2);
      off();
      return { once, every };
    });
    expectEqual(got, { once: [1], every: [1, 2, 3, 1, 2] }, "once");
  });

  await check("EventsOff removes every listener of a name", async () => {
    const got = await page.evaluate(async () => {
      const seen = [];
      window.rt.EventsOn("seq", (n) => seen.push(`a${n}`));
      window.rt.EventsOn("seq", (n) => seen.push(`b${n}`));
      await window.rt.call("EmitSeq", 1);
      window.rt.EventsOff("seq");
      await window.rt.call("EmitSeq", 2);
      return seen;
    });
    expectEqual(got, ["a1", "b1"], "EventsOff");
  });

  await check("events sent before the call's answer reach a replaying listener taken after it", async () => {
    const got = await page.evaluate(async () => {
      await window.rt.call("EmitSeq", 3, "load_end_early");
      const seen = [];
      window.rt.EventsOnReplay("load_end_early", (n) => seen.push(n));
      window.rt.EventsOff("load_end_early");
      return seen;
    });
    expectEqual(got, [1, 2, 3], "replayed events");
  });

  await check("a page event reaches an operation that awaits it", async () => {
    const got = await page.evaluate(async () => {
      let done = false;
      const waiting = window.rt.call("Wait", "leave_abcdef").finally(() => (done = true));
      // The wait is registered on the program's side at some point after the
      // call went out; repeat the event until it has been taken.
      for (let i = 0; i < 100 && !done; i++) {
        window.rt.EventsEmit("leave_abcdef", 7, "x");
        await new Promise((r) => setTimeout(r, 50));
      }
      return waiting;
    });
    expectEqual(got, [7, "x"], "Wait");
  });

  await check("page log lines reach the program's log at their level", async () => {
    const got = await page.evaluate(async () => {
      window.log.info("open project", { no: 1, path: "a b" });
      window.log.withArea("Wave").error("stopped", { err: "NG_TIMEOUT" });
      // Log lines are fire and forget: an answered call after them has
      // passed the same server, but not necessarily the same worker.
      for (let i = 0; i < 50; i++) {
        const lines = await window.rt.call("Logs");
        if (lines.some((l) => l.startsWith("LogError")) && lines.some((l) => l.startsWith("LogInfo"))) return lines;
        await new Promise((r) => setTimeout(r, 20));
      }
      return window.rt.call("Logs");
    });
    for (const want of ["LogInfo [UI] open project: no = 1 path = a b", "LogError [Wave] stopped: err = NG_TIMEOUT"]) {
      if (!got.includes(want)) throw new Error(`log lines ${JSON.stringify(got)} lack ${JSON.stringify(want)}`);
    }
  });

  await check("a second page's early call is answered while the first page is open", async () => {
    const second = await context.newPage();
    await second.goto(url);
    await second.waitForFunction(() => document.getElementById("state")?.textContent === "ready", null, {
      timeout: 10000,
    });
    expectEqual(await second.evaluate(() => window.early), ["early", 1], "second page early call");
    // The first page still answers its own calls.
    expectEqual(await page.evaluate(() => window.rt.call("Echo", "first")), ["first"], "first page");
    await second.close();
  });
} catch (err) {
  results.push({ name: "setup", ok: false });
  console.error(`FAIL setup: ${err?.stack ?? err}`);
} finally {
  await context?.close().catch(() => undefined);
  rmSync(profile, { recursive: true, force: true });
  fixture.proc.kill("SIGTERM");
  const { code, signal } = await fixture.exited;
  if (code !== 0) {
    results.push({ name: "fixture exits 0 on SIGTERM", ok: false });
    console.error(`FAIL fixture exit: code ${code}, signal ${signal}`);
  }
}

const passed = results.filter((r) => r.ok).length;
const failed = results.length - passed;
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
