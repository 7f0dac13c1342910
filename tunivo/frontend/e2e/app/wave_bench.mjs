// Benchmark of the oscilloscope in the headless browser against the real
// program and the streaming simulated drive: a continuous capture of eight
// channels at the drive's fastest sample period. Prints the frames the page
// shows per second and the chart's redraws per second, the longest frame,
// the samples per channel on screen, and the page's memory after the first
// minute and at the end (the window bounds it).
// Prints the figures with the machine's load; measures, asserts nothing.
// `make bench` runs four minutes: at 115200 baud eight channels fill their
// 10 s window in about three. The long run is --minutes 10.
//
// --trace FILE keeps a Chrome trace of the last minute's measured seconds,
// for the performance panel of DevTools.
//
// node e2e/app/wave_bench.mjs --program BIN --drivesim BIN --browser CHROMIUM [--minutes 10] [--trace FILE]
import { writeFileSync } from "node:fs";
import { loadavg } from "node:os";
import { modal, parseArgs, startApp } from "./harness.mjs";

const opt = parseArgs(process.argv, ["program", "drivesim", "browser"]);
const MINUTES = Math.max(2, Number(opt.minutes ?? 4));
// The 8-channel model: the master sheet maps it to the DAT with slots 5 to 8.
const MODEL = "TM1-60";

// Frame intervals and chart redraws over ms, measured inside the page.
const measure = (page, ms) =>
  page.evaluate(
    (ms) =>
      new Promise((resolve) => {
        const chart = document.querySelector("[data-testid=wave-chart]");
        const drawn0 = Number(chart?.dataset.drawn ?? 0);
        const frames = [];
        // The browser's own account of each frame over 50 ms: where its time
        // went (scripts, style and layout, the wait before it started).
        const long = [];
        let obs = null;
        try {
          obs = new PerformanceObserver((l) => long.push(...l.getEntries()));
          obs.observe({ type: "long-animation-frame" });
        } catch {
          obs = null;
        }
        const t0 = performance.now();
        let last = t0;
        const tick = (now) => {
          frames.push(now - last);
          last = now;
          if (now - t0 < ms) return requestAnimationFrame(tick);
          const c = document.querySelector("[data-testid=wave-chart]");
          obs?.disconnect();
          const worst = long
            .sort((a, b) => b.duration - a.duration)
            .slice(0, 3)
            .map((e) => ({
              duration: e.duration,
              blocking: e.blockingDuration,
              render: e.renderStart ? e.startTime + e.duration - e.renderStart : 0,
              layout: e.styleAndLayoutStart ? e.startTime + e.duration - e.styleAndLayoutStart : 0,
              scripts: [...(e.scripts ?? [])]
                .sort((a, b) => b.duration - a.duration)
                .slice(0, 3)
                .map((s) => `${s.invokerType}:${s.invoker} ${s.sourceFunctionName || "?"} ${s.duration.toFixed(0)} ms`),
            }));
          resolve({
            long: { count: long.length, worst },
            frames: frames.slice(1),
            seconds: (now - t0) / 1000,
            drawn: Number(c?.dataset.drawn ?? 0) - drawn0,
            points: Number(document.querySelector("[data-testid=wave-axis]")?.getAttribute("data-points") ?? 0),
            drawnPoints: Number(document.querySelector("[data-testid=wave-axis]")?.getAttribute("data-drawn") ?? 0),
            plotted: Number(c?.dataset.points ?? 0),
          });
        };
        requestAnimationFrame(tick);
      }),
    ms,
  );

const TRACE_CATEGORIES = [
  "devtools.timeline",
  "disabled-by-default-devtools.timeline",
  "disabled-by-default-devtools.timeline.frame",
  "toplevel",
  "v8",
  "v8.gc",
  "blink",
  "cc",
  "gpu",
  "viz",
  "benchmark",
  "loading",
].join(",");

// Runs fn while the browser records a trace, then writes it to file.
async function traced(cdp, file, fn) {
  const events = [];
  const onData = (d) => events.push(...d.value);
  cdp.on("Tracing.dataCollected", onData);
  await cdp.send("Tracing.start", { categories: TRACE_CATEGORIES, transferMode: "ReportEvents" });
  const r = await fn();
  const done = new Promise((resolve) => cdp.once("Tracing.tracingComplete", resolve));
  await cdp.send("Tracing.end");
  await done;
  cdp.off("Tracing.dataCollected", onData);
  writeFileSync(file, JSON.stringify({ traceEvents: events }));
  console.log(`trace of ${events.length} events in ${file}`);
  return r;
}

// The page's memory after a collection: the JavaScript heap in use and the
// buffers of typed arrays outside it (the windows live there).
async function heap(cdp) {
  await cdp.send("HeapProfiler.collectGarbage").catch(() => undefined);
  const u = await cdp.send("Runtime.getHeapUsage");
  return { used: u.usedSize ?? 0, buffers: u.backingStorageSize ?? 0 };
}

function line(label, m) {
  const f = [...m.frames].sort((a, b) => a - b);
  const p = (q) => f[Math.min(f.length - 1, Math.floor(q * f.length))] ?? 0;
  console.log(
    `${label}: ${(f.length / m.seconds).toFixed(1)} frames/s, ${(m.drawn / m.seconds).toFixed(1)} chart redraws/s, ` +
      `frame median ${p(0.5).toFixed(1)} ms, p99 ${p(0.99).toFixed(1)} ms, longest ${(f.at(-1) ?? 0).toFixed(1)} ms, ` +
      `${m.points} samples per channel (${m.drawnPoints} kept for drawing, ${m.plotted} drawn), heap ${(m.heap.used / 1048576).toFixed(1)} MiB + buffers ${(m.heap.buffers / 1048576).toFixed(1)} MiB, ` +
      `load ${loadavg().map((x) => x.toFixed(1)).join(" ")}`,
  );
  if (!m.long) return;
  console.log(`  ${m.long.count} frames of the main thread over 50 ms`);
  for (const w of m.long.worst)
    console.log(
      `  ${w.duration.toFixed(0)} ms (blocking ${w.blocking.toFixed(0)}, render ${w.render.toFixed(0)}, style and layout ${w.layout.toFixed(0)}): ${w.scripts.join("; ") || "no script"}`,
    );
}

let app;
let code = 0;
try {
  app = await startApp({ ...opt, dialogs: [] });
  const { page, pty } = app;
  await app.control({ cmd: "set", od: "1008:00", text: MODEL });
  await page.getByTestId("start-online").click({ timeout: 15000 });
  await page.getByTestId("conn-port").locator(".ant-select").click();
  await page.locator(".ant-select-item-option", { hasText: pty }).first().click();
  await page.getByTestId("scan-start").click();
  await page.getByTestId("scan-done").waitFor({ timeout: 25000 });
  await page.getByTestId("conn-enter").click();
  await modal(page, "伺服调试-在线模式").waitFor({ state: "hidden" });
  await page.getByTestId("workspace").waitFor();
  await page.locator("[data-testid=device-item][data-online='1']").waitFor({ timeout: 30000 });
  await page.getByTestId("fn-wave").click();
  await page.getByTestId("wave-pro").waitFor({ timeout: 20000 });

  // Eight common objects, one slot each; the drive streams samples as wide.
  const tags = page.locator("[data-testid^=wave-object-]");
  await tags.nth(7).waitFor({ timeout: 20000 });
  for (let i = 0; i < 8; i++) await tags.nth(i).click();
  const fastest = (await app.control({ cmd: "get", od: "2300:1D" })).value;
  await page.locator("[data-testid=wave-period] input, input[data-testid=wave-period]").first().fill(String(fastest));
  // Bytes per sample of the eight sources (four 32-bit, four 16-bit).
  await app.control({ cmd: "set", od: "2300:12", value: 24 });
  await page.getByTestId("wave-mode-continuous").click();
  await page.getByTestId("wave-start").click();
  await page.locator("[data-testid=wave-status][data-status=collecting]").waitFor({ timeout: 30000 });
  await page.getByTestId("wave-axis").waitFor({ timeout: 30000 });

  console.log(`continuous capture of 8 channels at sample period ${fastest} (${fastest * 62.5} µs), ${MINUTES} min`);
  const cdp = await app.context.newCDPSession(page);
  await cdp.send("Performance.enable");
  await page.waitForTimeout(Math.max(0, 60000 - 10000));
  line("minute 1", { ...(await measure(page, 10000)), heap: await heap(cdp) });
  for (let m = 2; m <= MINUTES; m++) {
    await page.waitForTimeout(50000);
    const r = opt.trace && m === MINUTES ? await traced(cdp, opt.trace, () => measure(page, 10000)) : await measure(page, 10000);
    if (MINUTES <= 5 || m === MINUTES || m % 5 === 0) line(`minute ${m}`, { ...r, heap: await heap(cdp) });
  }
  await page.getByTestId("wave-stop").click();
} catch (err) {
  console.error(`wave bench: ${err?.message ?? err}`);
  code = 1;
} finally {
  await app?.stop();
}
process.exit(code);
