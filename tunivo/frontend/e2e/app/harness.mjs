// Runs the real program for browser tests: the simulated drive on a
// pseudo-terminal, `tunivo-testing --serve` in a fresh working folder, and
// Debian's Chromium on the address it prints. stop() tears all of it down.
import { spawn } from "node:child_process";
import { chmodSync, copyFileSync, existsSync, linkSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

export const CHROMIUM_FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

const START_LIMIT_MS = 20000;
const STOP_LIMIT_MS = 5000;

// "--name value" pairs of the command line.
export function parseArgs(argv, required) {
  const opt = {};
  for (let i = 2; i + 1 < argv.length; i += 2) opt[argv[i].replace(/^--/, "")] = argv[i + 1];
  for (const k of required) {
    if (!opt[k]) {
      console.error(`--${k} is required`);
      process.exit(2);
    }
  }
  return opt;
}

// Starts a child whose first stdout line is what the caller waits for; the
// later lines are kept for next().
function startChild(what, file, args, options, stdin = "ignore") {
  const proc = spawn(file, args, { ...options, stdio: [stdin, "pipe", "pipe"] });
  const lines = [];
  createInterface({ input: proc.stderr }).on("line", (l) => lines.push(l));
  const exited = new Promise((resolve) => proc.on("exit", (code, signal) => resolve({ code, signal })));
  const later = [];
  const waiting = [];
  let gotFirst;
  const first = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${what} printed nothing within ${START_LIMIT_MS} ms`)), START_LIMIT_MS);
    gotFirst = (line) => {
      clearTimeout(timer);
      resolve(line.trim());
    };
    proc.on("error", (e) => (clearTimeout(timer), reject(e)));
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      reject(new Error(`${what} ended (${code ?? signal}): ${lines.join("\n")}`));
    });
  });
  let seen = 0;
  createInterface({ input: proc.stdout }).on("line", (line) => {
    if (seen++ === 0) return gotFirst(line);
    const w = waiting.shift();
    if (w) w(line);
    else later.push(line);
  });
  // The next stdout line after the first, within limitMs.
  const next = (limitMs = 5000) =>
    later.length
      ? Promise.resolve(later.shift())
      : new Promise((resolve, reject) => {
          const timer = setTimeout(() => {
            waiting.splice(waiting.indexOf(got), 1);
            reject(new Error(`${what} answered nothing within ${limitMs} ms`));
          }, limitMs);
          const got = (line) => (clearTimeout(timer), resolve(line));
          waiting.push(got);
        });
  return { proc, first, exited, stderr: lines, next };
}

async function stopChild(child) {
  if (!child || child.proc.exitCode !== null || child.proc.signalCode !== null) return;
  child.proc.kill("SIGTERM");
  let timer;
  const late = new Promise((resolve) => (timer = setTimeout(() => resolve("late"), STOP_LIMIT_MS)));
  if ((await Promise.race([child.exited, late])) === "late") {
    child.proc.kill("SIGKILL");
    await child.exited;
  }
  clearTimeout(timer);
}

// A release build works in its executable's folder: each run gets a link to
// the program in a folder of its own (a copy where links cannot be made).
function programIn(folder, program) {
  const to = join(folder, basename(program));
  try {
    linkSync(program, to);
  } catch {
    copyFileSync(program, to);
  }
  chmodSync(to, 0o755);
  return to;
}

// opt: { program, drivesim, browser, drivesimArgs?, dialogs? (the scripted
// answers of the program's file dialogs: a list, or a function of the
// working folder giving it; null for none, so the page draws the dialogs),
// args? (the program's arguments after --serve, or a function of the working
// folder giving them), env? (more of the program's environment, a function
// of the working folder), autoCheckUpdate? (the page's update check at
// start; off unless asked for, so no other suite waits on a store),
// beforeOpen? (h) }.
// h.control(cmd) sends a control command to the simulated drive and answers
// its reply; h.calls(name) answers the arguments of each call of that
// operation the program was handed so far.
export async function startApp(opt) {
  const work = mkdtempSync(join(tmpdir(), "tunivo-e2e-"));
  const h = { work, sim: null, prog: null, context: null, page: null, pty: "", url: "" };
  h.control = async (cmd) => {
    h.sim.proc.stdin.write(`${JSON.stringify(cmd)}\n`);
    return JSON.parse(await h.sim.next());
  };
  const record = join(work, "record.jsonl");
  h.calls = (name) =>
    existsSync(record)
      ? readFileSync(record, "utf8")
          .split("\n")
          .filter(Boolean)
          .map((l) => JSON.parse(l))
          .filter((r) => r.call === name)
          .map((r) => r.args)
      : [];
  // keepSim: the simulated drive stays (stopSim ends it), so that its line's
  // name is not taken by another test's drive while a saved project names it.
  h.stop = async ({ keepSim = false } = {}) => {
    await h.context?.close().catch(() => undefined);
    await stopChild(h.prog);
    if (keepSim) return;
    await h.stopSim();
  };
  h.stopSim = async () => {
    await stopChild(h.sim);
    rmSync(work, { recursive: true, force: true });
  };
  try {
    h.sim = startChild("tunivo-drivesim", opt.drivesim, opt.drivesimArgs ?? [], {}, "pipe");
    h.pty = await h.sim.first;

    const run = join(work, "run");
    mkdirSync(run);
    const env = {
      ...process.env,
      SMTP_HOST: "smtp.mail.invalid",
      SMTP_USER: "e2e@mail.invalid",
      SMTP_PASS: "placeholder",
      TUNIVO_TEST_DIALOGS: JSON.stringify(typeof opt.dialogs === "function" ? opt.dialogs(work) : (opt.dialogs ?? [])),
      // The system's listing reads sysfs, where a pseudo-terminal has no
      // device: the simulated drive's line is offered beside it.
      TUNIVO_TEST_PORTS: h.pty,
      TUNIVO_TEST_RECORD: record,
      // The file association the program registers at start stays in the
      // test's folder, not in the user's desktop settings.
      XDG_CONFIG_HOME: join(work, "config"),
      XDG_DATA_HOME: join(work, "share"),
      ...(opt.env ? opt.env(work) : {}),
    };
    if (opt.dialogs === null) delete env.TUNIVO_TEST_DIALOGS;
    const args = typeof opt.args === "function" ? opt.args(work) : (opt.args ?? []);
    h.prog = startChild("tunivo-testing", programIn(run, opt.program), ["--serve", ...args], { cwd: run, env });
    h.url = await h.prog.first;
    if (!/^https?:\/\//.test(h.url)) throw new Error(`tunivo-testing printed no address: ${h.url}`);

    const profile = join(work, "profile");
    mkdirSync(profile);
    h.context = await chromium.launchPersistentContext(profile, {
      executablePath: opt.browser,
      headless: true,
      args: CHROMIUM_FLAGS,
    });
    h.page = h.context.pages()[0] ?? (await h.context.newPage());
    h.page.on("pageerror", (e) => console.error(`page error: ${e.message}`));
    if (!opt.autoCheckUpdate)
      await h.context.addInitScript(() => {
        try {
          if (window.top === window && localStorage.getItem("auto_check_update") === null)
            localStorage.setItem("auto_check_update", "false");
        } catch {
          // no storage here: nothing to turn off
        }
      });
    if (opt.beforeOpen) await opt.beforeOpen(h);
    await h.page.goto(h.url);
    return h;
  } catch (err) {
    if (h.prog?.stderr.length) console.error(h.prog.stderr.join("\n"));
    await h.stop();
    throw err;
  }
}

// The open dialog (modal or confirm) whose title holds the text.
export const modal = (page, title) =>
  page.locator(".ant-modal", { has: page.locator(".ant-modal-title, .ant-modal-confirm-title", { hasText: title }) });

// Clicks a dialog's button once it shows, and again while its dialog stays
// shown: under load a click that lands while the dialog still moves in is
// lost, and the dialog would hold every later click.
export async function clickToClose(button, tries = 4) {
  await button.waitFor({ timeout: 15000 });
  const shown = () => button.evaluateAll((els) => els.some((e) => e.checkVisibility()));
  for (let i = 0; i < tries; i++) {
    if (!(await shown())) return;
    await button.click({ timeout: 5000 }).catch(() => undefined);
    if (await until(async () => !(await shown()), 5000, "").catch(() => false)) return;
  }
  throw new Error("the dialog stayed open after its button was clicked");
}

// Named checks, each bounded so a lost answer fails it instead of hanging.
// The checks of a suite build on each other's state (an open dialog, a value
// written), so after the first failure the rest are passed over: they could
// only wait out their bounds, and the suite's second run comes sooner.
export function checks(limitMs = 30000) {
  const results = [];
  return {
    async check(name, fn) {
      if (results.some((r) => !r.ok)) {
        results.push({ name, ok: false });
        console.error(`SKIP ${name}: an earlier check failed`);
        return;
      }
      let timer;
      try {
        await Promise.race([
          fn(),
          new Promise((_, reject) => (timer = setTimeout(() => reject(new Error(`no answer within ${limitMs} ms`)), limitMs))),
        ]);
        results.push({ name, ok: true });
      } catch (err) {
        results.push({ name, ok: false });
        console.error(`FAIL ${name}: ${err?.message ?? err}`);
      } finally {
        clearTimeout(timer);
      }
    },
    report() {
      const passed = results.filter((r) => r.ok).length;
      console.log(`${passed} passed, ${results.length - passed} failed`);
      return results.length > 0 && passed === results.length;
    },
  };
}

// Polls until cond answers something truthy and gives that answer; fails
// naming what it waited for once limitMs has passed.
export async function until(cond, limitMs = 30000, what = "condition") {
  const end = Date.now() + limitMs;
  for (;;) {
    const v = await cond();
    if (v) return v;
    if (Date.now() > end) throw new Error(`${what} not met in time`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// A firmware file of the simulated drive's models, of blocks download
// blocks of text, written into the work folder. Its check code is a fixed
// one, or with trueCrc the CRC-32 of its content, which a boot loader that
// checks the image (CAN FD) compares.
export function firmwareFile(work, blocks, { trueCrc = false } = {}) {
  const path = join(work, "main.velor");
  let body = "";
  for (let i = 0; i < blocks * 4120; i++) body += "0123456789abcdef"[(i * 7) % 16];
  const crc = trueCrc ? crc32(body).toString(16).toUpperCase().padStart(8, "0") : "1A2B3C4D";
  writeFileSync(path, `Velor firmware TNV-S1 crc.${crc} 2026-12-01 models:TD3:TD5\r\n${body}\r\n`);
  return path;
}

// CRC-32 (IEEE, reflected) of a text's character codes.
export function crc32(text) {
  let crc = 0xffffffff;
  for (let i = 0; i < text.length; i++) {
    crc ^= text.charCodeAt(i);
    for (let k = 0; k < 8; k++) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return (~crc) >>> 0;
}

// The BlueZ stand-in on a private bus (bluetooth/testing/run_mock.py): first
// its {"bus": ...} line, then control(cmd) answers one line per command;
// stop() closes its input, on which it ends everything it started.
export function startBluez(mock, drivesim) {
  const proc = spawn("/usr/bin/python3", [mock, "--drivesim", drivesim], { stdio: ["pipe", "pipe", "inherit"] });
  const waiting = [];
  createInterface({ input: proc.stdout }).on("line", (l) => waiting.shift()?.(JSON.parse(l)));
  const next = () =>
    new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error("the BlueZ stand-in answered nothing")), 20000);
      waiting.push((v) => (clearTimeout(timer), resolve(v)));
    });
  const control = (cmd) => {
    proc.stdin.write(`${JSON.stringify(cmd)}\n`);
    return next();
  };
  const stop = () =>
    new Promise((resolve) => {
      if (proc.exitCode !== null) return resolve();
      proc.on("exit", resolve);
      proc.stdin.end();
    });
  return { first: next(), control, stop };
}

// The firmware dialog's download started and seen to its success: the
// success dialog confirmed, the drive's row (within scope) done and showing
// the new version.
export async function downloadWhole(page, version, { scope = page, limitMs = 60000 } = {}) {
  await page.getByTestId("firmware-download").click();
  const done = modal(page, "固件下载成功");
  await done.waitFor({ timeout: limitMs });
  await done.getByTestId("firmware-done-ok").click();
  await scope.getByTestId("firmware-dev-state").filter({ hasText: "已完成" }).waitFor({ timeout: 5000 });
  await scope.getByTestId("firmware-dev-version").filter({ hasText: version }).waitFor({ timeout: 5000 });
}

// The firmware dialog's download started and abandoned while it writes;
// answers the error the dialog shows once the drive is marked failed.
export async function abortWhileWriting(page) {
  await page.getByTestId("firmware-download").click();
  await until(async () => /\b([1-9]\d?)%/.test(await page.getByTestId("firmware-progress").innerText()));
  await page.getByTestId("firmware-abort").click();
  await page.locator(".ant-modal-confirm .ant-btn-primary").click();
  await page.getByTestId("firmware-dev-state").filter({ hasText: "失败" }).waitFor({ timeout: 30000 });
  await page.getByTestId("firmware-error").waitFor({ timeout: 5000 });
  return page.getByTestId("firmware-error").innerText();
}
