// Runs the real program for browser tests: the simulated drive on a
// pseudo-terminal, `tunivo-testing --serve` in a fresh working folder, and
// Debian's Chromium on the address it prints. stop() tears all of it down.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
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

// Starts a child whose first stdout line is what the caller waits for.
function startChild(what, file, args, options) {
  const proc = spawn(file, args, { ...options, stdio: ["ignore", "pipe", "pipe"] });
  const lines = [];
  createInterface({ input: proc.stderr }).on("line", (l) => lines.push(l));
  const exited = new Promise((resolve) => proc.on("exit", (code, signal) => resolve({ code, signal })));
  const first = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${what} printed nothing within ${START_LIMIT_MS} ms`)), START_LIMIT_MS);
    createInterface({ input: proc.stdout }).once("line", (line) => {
      clearTimeout(timer);
      resolve(line.trim());
    });
    proc.on("error", (e) => (clearTimeout(timer), reject(e)));
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      reject(new Error(`${what} ended (${code ?? signal}): ${lines.join("\n")}`));
    });
  });
  return { proc, first, exited, stderr: lines };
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

// opt: { program, drivesim, browser, drivesimArgs?, dialogs? (the scripted
// answers of the program's file dialogs: a list, or a function of the
// working folder giving it), beforeOpen? (h) }.
export async function startApp(opt) {
  const work = mkdtempSync(join(tmpdir(), "tunivo-e2e-"));
  const h = { work, sim: null, prog: null, context: null, page: null, pty: "", url: "" };
  h.stop = async () => {
    await h.context?.close().catch(() => undefined);
    await stopChild(h.prog);
    await stopChild(h.sim);
    rmSync(work, { recursive: true, force: true });
  };
  try {
    h.sim = startChild("tunivo-drivesim", opt.drivesim, opt.drivesimArgs ?? [], {});
    h.pty = await h.sim.first;

    const run = join(work, "run");
    mkdirSync(run);
    const env = {
      ...process.env,
      SMTP_HOST: "smtp.mail.invalid",
      SMTP_USER: "e2e@mail.invalid",
      SMTP_PASS: "placeholder",
      TUNIVO_TEST_DIALOGS: JSON.stringify(typeof opt.dialogs === "function" ? opt.dialogs(work) : (opt.dialogs ?? [])),
    };
    h.prog = startChild("tunivo-testing", opt.program, ["--serve"], { cwd: run, env });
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
    if (opt.beforeOpen) await opt.beforeOpen(h);
    await h.page.goto(h.url);
    return h;
  } catch (err) {
    if (h.prog?.stderr.length) console.error(h.prog.stderr.join("\n"));
    await h.stop();
    throw err;
  }
}

// Named checks, each bounded so a lost answer fails it instead of hanging.
export function checks(limitMs = 30000) {
  const results = [];
  return {
    async check(name, fn) {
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
