// Benchmark of the parameter list in the headless browser against the real
// program and the simulated drive: the time from opening the full list to
// its first painted rows, the frame times while scrolling through it, and
// the objects read per second while it watches its visible rows.
// Prints the figures; measures, asserts nothing.
//
// node e2e/app/params_bench.mjs --program BIN --drivesim BIN --browser CHROMIUM
import { modal, parseArgs, startApp } from "./harness.mjs";

const opt = parseArgs(process.argv, ["program", "drivesim", "browser"]);
const LIST = "#/Navi/LayoutCfg/components/DatIXs";
const ROUNDS = 3;

let app;
let code = 0;
try {
  app = await startApp({ ...opt, dialogs: [] });
  const { page, pty } = app;
  // The model the master sheet gives the largest shipped DAT.
  await app.control({ cmd: "set", od: "1008:00", text: "TM1-60" });
  await page.evaluate(() => (window.location.hash = "#/Navi/LayoutStart"));
  await page.getByTestId("start-online").click({ timeout: 15000 });
  await page.getByTestId("conn-port").locator(".ant-select").click();
  await page.locator(".ant-select-item-option", { hasText: pty }).first().click();
  await page.getByTestId("scan-start").click();
  await page.getByTestId("scan-done").waitFor({ timeout: 25000 });
  await page.getByTestId("conn-enter").click();
  await modal(page, "伺服调试-在线模式").waitFor({ state: "hidden" });

  const firstRows = [];
  for (let i = 0; i < ROUNDS; i++) {
    await page.evaluate(() => (window.location.hash = "#/Navi/LayoutStart"));
    await page.locator(".ix-row").first().waitFor({ state: "detached" });
    // From the route change to the frame after the first row is in the page.
    firstRows.push(
      await page.evaluate(
        (list) =>
          new Promise((resolve) => {
            const t0 = performance.now();
            window.location.hash = list;
            const tick = () => {
              if (document.querySelector(".ix-row")) requestAnimationFrame(() => resolve(performance.now() - t0));
              else requestAnimationFrame(tick);
            };
            tick();
          }),
        LIST,
      ),
    );
  }

  const rows = await page.getByTestId("ix-list").evaluate((el) => Math.round(el.scrollHeight / 34));
  // Scrolls a screen per frame from top to bottom and back; each frame's time.
  const frames = await page.getByTestId("ix-list").evaluate(
    (el) =>
      new Promise((resolve) => {
        const out = [];
        let last = performance.now();
        let dir = 1;
        const step = () => {
          const now = performance.now();
          out.push(now - last);
          last = now;
          el.scrollTop += dir * el.clientHeight;
          if (dir === 1 && el.scrollTop + el.clientHeight >= el.scrollHeight) dir = -1;
          if (dir === -1 && el.scrollTop <= 0) return resolve(out.slice(1));
          requestAnimationFrame(step);
        };
        requestAnimationFrame(step);
      }),
  );
  frames.sort((a, b) => a - b);
  const p = (q) => frames[Math.min(frames.length - 1, Math.floor(q * frames.length))];

  // Live rows on screen, then the objects the session reads for them.
  await page.getByTestId("ix-search").locator("input").fill("60A");
  await page.waitForTimeout(1500);
  const before = await app.control({ cmd: "log" });
  await page.waitForTimeout(5000);
  const after = await app.control({ cmd: "log" });
  const reads = (l) => (l.entries ?? l.log ?? []).filter((e) => e.kind === "read").length;
  const perSecond = (reads(after) - reads(before)) / 5;

  console.log(`DAT rows in the list: ${rows}`);
  console.log(`first painted rows (ms): ${firstRows.map((x) => x.toFixed(1)).join(", ")}`);
  console.log(`scroll frames: ${frames.length}, median ${p(0.5).toFixed(1)} ms, p95 ${p(0.95).toFixed(1)} ms, max ${frames[frames.length - 1].toFixed(1)} ms`);
  console.log(`drive reads per second while watching the visible rows: ${perSecond.toFixed(1)}`);
} catch (err) {
  console.error(`params bench: ${err?.message ?? err}`);
  code = 1;
} finally {
  await app?.stop();
}
process.exit(code);
