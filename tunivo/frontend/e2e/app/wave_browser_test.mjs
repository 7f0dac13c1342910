// Browser test of the oscilloscope against the real program and the
// simulated drive: the sampling settings land in the drive's scope objects
// (a 32-bit source in the pair 1+2, a 16-bit one in slot 3); a one-shot
// capture shows with its time axis; repeated captures add a wave each; a
// continuous capture streams for a few seconds and completes when stopped;
// a drive fault ends one with its message; waves are saved to the project
// and read back after the page is opened again; export to CSV and the wave
// file round trip, the old sampling-settings layout, the screenshot; the
// tab's close guard for unsaved waves.
// Prints "N passed, N failed"; exits 1 on any failure.
//
// node e2e/app/wave_browser_test.mjs --program BIN --drivesim BIN --browser CHROMIUM
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { checks, modal, parseArgs, startApp } from "./harness.mjs";

const opt = parseArgs(process.argv, ["program", "drivesim", "browser"]);
const t = checks(60000);
const ROUTE = "#/Navi/LayoutCfg/components/WavePro";

async function until(cond, limitMs = 30000, what = "condition") {
  const end = Date.now() + limitMs;
  for (;;) {
    const v = await cond();
    if (v) return v;
    if (Date.now() > end) throw new Error(`${what} not met in time`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

let app;
try {
  app = await startApp({
    ...opt,
    // In order: the project's package, the exported wave file, its import,
    // the CSV export, the old sampling settings, the screenshot.
    dialogs: (work) => [
      join(work, "projects", "wave.tnprj"),
      join(work, "w1.scpwave"),
      join(work, "w1.scpwave"),
      join(work, "w1.csv"),
      join(work, "old.scpcfg"),
      join(work, "shot.png"),
    ],
  });
  const { page, pty, work } = app;
  const get = async (od) => (await app.control({ cmd: "get", od })).value;
  await page.evaluate(() => {
    window.__notices = [];
    const seen = new WeakSet();
    new MutationObserver(() => {
      for (const e of document.querySelectorAll(".ant-notification-notice"))
        if (!seen.has(e)) {
          seen.add(e);
          window.__notices.push(e.textContent);
        }
    }).observe(document.body, { childList: true, subtree: true });
  });
  const notices = () => page.evaluate(() => window.__notices ?? []);
  const told = async (text, fn, limitMs = 30000) => {
    const before = (await notices()).length;
    await fn();
    await until(async () => (await notices()).slice(before).some((n) => n.includes(text)), limitMs, `notice "${text}"`);
  };
  const items = () => page.getByTestId("wave-item");
  // A number field by its test id (on the field or on the input itself).
  const field = (id) => page.locator(`[data-testid=${id}] input, input[data-testid=${id}]`).first();
  const status = () => page.getByTestId("wave-status").getAttribute("data-status");
  const axis = async () => {
    const a = page.getByTestId("wave-axis");
    return { interval: Number(await a.getAttribute("data-interval")), points: Number(await a.getAttribute("data-points")) };
  };

  await t.check("a project is made from a scan and saved, and the oscilloscope tab opens", async () => {
    await page.getByTestId("start-online").click({ timeout: 15000 });
    await page.getByTestId("conn-port").locator(".ant-select").click();
    await page.locator(".ant-select-item-option", { hasText: pty }).first().click();
    await page.getByTestId("scan-start").click();
    await page.getByTestId("scan-done").waitFor({ timeout: 25000 });
    await page.getByTestId("conn-enter").click();
    await modal(page, "伺服调试-在线模式").waitFor({ state: "hidden" });
    await page.getByTestId("workspace").waitFor();
    await page.locator("[data-testid=device-item][data-online='1']").waitFor({ timeout: 30000 });
    await page.getByTestId("fn-save").click();
    await modal(page, "储存当前所有参数?").getByTestId("save-skip").click();
    await until(() => existsSync(join(work, "projects", "wave.tnprj")), 60000, "the saved package");
    await page.getByTestId("fn-wave").click();
    await page.getByTestId("wave-pro").waitFor({ timeout: 20000 });
    await page.getByTestId("wave-object-606C00").waitFor({ timeout: 20000 });
  });

  await t.check("the settings are written to the scope objects and a one-shot capture shows its time axis", async () => {
    await page.getByTestId("wave-object-606C00").click();
    await page.getByTestId("wave-object-607800").click();
    await field("wave-samples").fill("200");
    await field("wave-period").fill("2");
    await page.getByTestId("wave-settings").click({ position: { x: 2, y: 2 } });
    await told("操作成功", () => page.getByTestId("wave-start").click());
    if ((await get("2300:05")) !== 0x606c0020) throw new Error(`2300:05 is ${await get("2300:05")}`);
    if ((await get("2300:03")) !== 0x60780010) throw new Error(`2300:03 is ${await get("2300:03")}`);
    if ((await get("2300:01")) !== 0 || (await get("2300:06")) !== 0) throw new Error("a slot left from before");
    if ((await get("2300:0A")) !== 200 || (await get("2300:08")) !== 2) throw new Error("samples or period not written");
    await items().first().waitFor({ timeout: 30000 });
    if ((await items().count()) !== 1) throw new Error(`${await items().count()} waves`);
    await items().first().getByText("未保存").waitFor();
    // 199 intervals of 0.125 ms over 10 divisions, rounded up to 0.01 ms.
    await until(async () => (await axis()).points === 200, 10000, "200 points");
    const a = await axis();
    if (a.interval !== 2.49) throw new Error(`xInterval ${a.interval}`);
    await until(async () => (await status()) === "idle", 10000, "idle");
  });

  await t.check("two more captures add a wave each", async () => {
    await field("wave-count").fill("2");
    await page.getByTestId("wave-start").click();
    await until(async () => (await items().count()) === 3, 60000, "three waves");
    await until(async () => (await status()) === "idle", 20000, "idle");
  });

  await t.check("closing the tab with unsaved waves asks first; cancelling keeps it", async () => {
    await page.locator('[data-testid=ws-tab][data-key$="::wave"]').click({ button: "right" });
    await page.locator(".ant-dropdown:visible .ant-dropdown-menu-item", { hasText: "关闭全部" }).click();
    const ask = page.locator(".ant-modal-confirm", { hasText: "有未保存的历史波形，是否还要关闭？" });
    await ask.waitFor();
    await ask.getByRole("button", { name: /取\s*消|Cancel/ }).click();
    await ask.waitFor({ state: "hidden" });
    await page.getByTestId("wave-pro").waitFor();
  });

  await t.check("a continuous capture streams for a few seconds and completes when stopped", async () => {
    await page.getByTestId("wave-mode-continuous").click();
    await page.getByTestId("wave-start").click();
    await until(async () => (await status()) === "collecting", 20000, "collecting");
    await until(async () => (await page.getByTestId("wave-axis").count()) && (await axis()).points > 500, 30000, "streamed samples");
    const first = (await axis()).points;
    await page.waitForTimeout(2000);
    if ((await axis()).points <= first) throw new Error("the curve did not grow");
    await page.getByTestId("wave-stop").click();
    await until(async () => (await status()) === "idle", 30000, "idle after stop");
    await until(async () => (await items().count()) === 4, 10000, "the continuous wave listed");
    if ((await get("2300:1A")) !== 0) throw new Error("continuous mode left on");
  });

  await t.check("a drive fault ends a continuous capture with its message", async () => {
    await page.getByTestId("wave-start").click();
    await until(async () => (await status()) === "collecting", 20000, "collecting");
    await until(async () => (await axis()).points > 100, 30000, "streamed samples");
    const before = (await notices()).length;
    await app.control({ cmd: "stream_fault", kind: "drive_fault", code: 3 });
    await until(async () => (await status()) === "fault", 30000, "the fault status");
    await until(async () => (await notices()).length > before, 10000, "the fault's message");
  });

  await t.check("export to a wave file and import it back as an uploaded wave", async () => {
    await page.getByTestId("wave-mode-trigger").click();
    await items().first().locator(".wave-name").click();
    await page.getByTestId("wave-export").hover();
    await page.getByTestId("wave-export-file").click();
    const file = join(work, "w1.scpwave");
    await until(() => existsSync(file), 20000, "the wave file");
    const w = JSON.parse(readFileSync(file, "utf8"));
    if (w.type !== "collect" || w.collectNum !== 200 || w.data.CH1.length !== 200 || !w.data.CH3) throw new Error("the file's wave is not the capture");
    await page.getByTestId("wave-import").click();
    const up = page.locator('[data-testid=wave-item][data-type="upload"]');
    await up.waitFor({ timeout: 20000 });
    if ((await up.locator(".wave-name").textContent()) !== "w1") throw new Error("imported under another name");
    if ((await up.getAttribute("data-selected")) !== "true") throw new Error("the import is not selected");
    await until(async () => (await axis()).points === 200, 10000, "the import's points");
    if (await up.getByText("未保存").count()) throw new Error("an imported wave counts as an unsaved capture");
  });

  await t.check("export to CSV: the head, the channel blocks and one line per sample", async () => {
    await items().first().locator(".wave-name").click();
    await page.getByTestId("wave-export").hover();
    await page.getByTestId("wave-export-file").click();
    const file = join(work, "w1.csv");
    await until(() => existsSync(file), 20000, "the CSV file");
    const lines = readFileSync(file, "utf8").split("\n");
    if (!lines[0].startsWith('"软件版本"')) throw new Error(`first line ${lines[0]}`);
    if (!lines.includes('"时间间隔","125μs"') || !lines.includes('"采样个数","200"')) throw new Error("sampling lines missing");
    if (!lines.includes('"对象索引","0x606C00"') || !lines.includes('"对象索引","0x607800"')) throw new Error("channel blocks missing");
    const head = lines.indexOf('"序号","CH1","CH3"');
    if (head < 0) throw new Error("no header of the channels");
    if (lines.slice(head + 1).filter(Boolean).length !== 200) throw new Error("not one line per sample");
  });

  await t.check("an old sampling-settings file chooses its checked channels", async () => {
    writeFileSync(
      join(work, "old.scpcfg"),
      JSON.stringify({ takeSampleCycle: 4, takeSampleNum: 300, CH1: { checked: true, od: 0x607800 }, CH2: { checked: false, od: 0x606c00 } }),
    );
    await page.getByTestId("wave-object-606C00").click(); // unchosen by the file
    await told("old文件读取成功", () => page.getByTestId("wave-settings-import").click());
    if ((await field("wave-samples").inputValue()) !== "300") throw new Error("samples not loaded");
    const order = await page.getByTestId("wave-order").textContent();
    if (!order.includes("CH1") || order.includes("CH2")) throw new Error(`channels ${order}`);
  });

  await t.check("the screenshot is saved as a PNG", async () => {
    await page.getByTestId("wave-export").hover();
    await page.getByTestId("wave-export-png").click();
    const file = join(work, "shot.png");
    await until(() => existsSync(file), 20000, "the picture");
    const b = readFileSync(file);
    if (b.length < 100 || b.toString("latin1", 1, 4) !== "PNG") throw new Error("not a PNG");
  });

  await t.check("a saved wave is read back from the project after the page is opened again", async () => {
    await items().first().locator(".wave-name").click();
    const name = await items().first().locator(".wave-name").textContent();
    await told("保存成功", () => page.getByTestId("wave-save-project").click());
    if (await items().first().getByText("未保存").count()) throw new Error("still marked unsaved");
    await page.reload();
    await page.evaluate((r) => (window.location.hash = r), ROUTE);
    const back = page.getByTestId("wave-item").filter({ hasText: name });
    await back.waitFor({ timeout: 30000 });
    await back.locator(".wave-name").click();
    await until(async () => (await page.getByTestId("wave-axis").count()) && (await axis()).points === 200, 20000, "the record's points");
    if (app.calls("GetWaveRecord").length === 0) throw new Error("the content was not read from the project");
  });
} catch (err) {
  console.error(`wave browser test: ${err?.message ?? err}`);
} finally {
  await app?.stop();
}
process.exit(t.report() ? 0 : 1);
