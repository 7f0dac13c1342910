// Browser test of the oscilloscope against the real program and the
// simulated drive: the sampling settings land in the drive's scope objects
// (a 32-bit source in the pair 1+2, a 16-bit one in slot 3); a one-shot
// capture shows with its time axis; repeated captures add a wave each; a
// continuous capture streams for a few seconds and completes when stopped;
// a drive fault ends one with its message; waves are saved to the project
// and read back after the page is opened again, and deleted; a project never
// saved refuses to keep waves; export to CSV and the wave file round trip,
// several waves saved into a folder, the old sampling-settings layout, the
// screenshot; an object from the optional list and a trigger level in its
// unit; the tab's close guard for unsaved waves, cancelled and confirmed.
// Prints "N passed, N failed"; exits 1 on any failure.
//
// node e2e/app/wave_browser_test.mjs --program BIN --drivesim BIN --browser CHROMIUM
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { checks, modal, parseArgs, startApp, until } from "./harness.mjs";

const opt = parseArgs(process.argv, ["program", "drivesim", "browser"]);
const t = checks(60000);
const ROUTE = "#/Navi/LayoutCfg/components/WavePro";

let app;
try {
  app = await startApp({
    ...opt,
    // In order: the project's package, the exported wave file, its import,
    // the CSV export, the old sampling settings, the screenshot, the folder
    // of "另存为".
    dialogs: (work) => [
      join(work, "projects", "wave.tnprj"),
      join(work, "w1.scpwave"),
      join(work, "w1.scpwave"),
      join(work, "w1.csv"),
      join(work, "old.scpcfg"),
      join(work, "shot.png"),
      join(work, "out"),
    ],
  });
  const { page, pty, work } = app;
  const get = async (od) => (await app.control({ cmd: "get", od })).value;
  // Every notice shown, kept by the page from each load on.
  const watchNotices = () => {
    if (window.__notices) return;
    window.__notices = [];
    const seen = new WeakSet();
    const start = () =>
      new MutationObserver(() => {
        for (const e of document.querySelectorAll(".ant-notification-notice"))
          if (!seen.has(e)) {
            seen.add(e);
            window.__notices.push(e.textContent);
          }
      }).observe(document.body, { childList: true, subtree: true });
    if (document.body) start();
    else addEventListener("DOMContentLoaded", start);
  };
  await page.addInitScript(watchNotices);
  await page.evaluate(watchNotices);
  const notices = () => page.evaluate(() => window.__notices ?? []);
  const told = async (text, fn, limitMs = 30000) => {
    const before = (await notices()).length;
    await fn();
    await until(async () => (await notices()).slice(before).some((n) => n.includes(text)), limitMs, `notice "${text}"`).catch(
      async (e) => {
        throw new Error(`${e.message}; told: ${(await notices()).slice(before).join(" | ")}`);
      },
    );
  };
  const items = () => page.getByTestId("wave-item");
  // A number field by its test id (on the field or on the input itself).
  const field = (id) => page.locator(`[data-testid=${id}] input, input[data-testid=${id}]`).first();
  const status = () => page.getByTestId("wave-status").getAttribute("data-status");
  const axis = async () => {
    const a = page.getByTestId("wave-axis");
    return { interval: Number(await a.getAttribute("data-interval")), points: Number(await a.getAttribute("data-points")) };
  };

  await t.check("a project is made from a scan and the oscilloscope tab opens", async () => {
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

  await t.check("a project never saved keeps no waves; saving it asks about the unsaved waves first", async () => {
    await told("请先保存工程", () => page.getByTestId("wave-save-project").click());
    if (app.calls("SaveWaveRecord").length) throw new Error("a record was saved without a project file");
    await items().first().getByText("未保存").waitFor();
    await page.getByTestId("fn-save").click();
    const ask = modal(page, "有未保存的历史波形，是否还要继续？");
    await ask.waitFor();
    await ask.getByRole("button", { name: /确\s*认|确\s*定|OK/ }).click();
    await modal(page, "储存当前所有参数?").getByTestId("save-skip").click();
    await until(() => existsSync(join(work, "projects", "wave.tnprj")), 60000, "the saved package");
    // The waves stay in the page, still unsaved.
    await items().first().getByText("未保存").waitFor();
  });

  await t.check("two more captures add a wave each", async () => {
    const n = await items().count();
    await field("wave-count").fill("2");
    await page.getByTestId("wave-start").click();
    await until(async () => (await items().count()) === n + 2, 60000, "two more waves");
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
    const n = await items().count();
    await page.getByTestId("wave-stop").click();
    await until(async () => (await status()) === "idle", 30000, "idle after stop");
    await until(async () => (await items().count()) === n + 1, 10000, "the continuous wave listed");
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
    // The scope is switched off, so the next one-shot capture fills its buffer.
    await until(async () => (await get("2300:1A")) === 0, 10000, "continuous mode off after the fault");
  });

  await t.check("an optional object becomes a channel; the trigger level is written from its unit", async () => {
    await page.getByTestId("wave-mode-trigger").click();
    const pick = page.getByTestId("wave-optional");
    await pick.click();
    await page.keyboard.type("20100D");
    await page.locator(".ant-select-item-option", { hasText: "0x20100D" }).first().click();
    await until(async () => (await page.getByTestId("wave-order").textContent()).includes("CH3"), 5000, "a third channel");
    await page.getByTestId("wave-trigger-source").click();
    await page.locator(".ant-select-dropdown:visible .ant-select-item-option", { hasText: "实际速度" }).first().click();
    await page.getByTestId("wave-trigger-unit").click();
    await page.locator(".ant-select-dropdown:visible .ant-select-item-option", { hasText: "rpm" }).first().click();
    await field("wave-trigger-level").fill("60");
    // One capture: a second one listed later would take the selection from
    // the checks that follow.
    await field("wave-count").fill("1");
    await page.getByTestId("wave-settings").click({ position: { x: 2, y: 2 } });
    const n = await items().count();
    await told("操作成功", () => page.getByTestId("wave-start").click());
    // 60 rpm is one turn a second: the encoder's counts per turn.
    const perTurn = await get("6410:03");
    if ((await get("2300:0C")) !== 0x606c0020) throw new Error(`2300:0C is ${await get("2300:0C")}`);
    if ((await get("2300:0D")) !== perTurn) throw new Error(`2300:0D is ${await get("2300:0D")}, want ${perTurn}`);
    // The 16-bit digital outputs take the slot after the current's.
    if ((await get("2300:04")) !== 0x20100d10) throw new Error(`2300:04 is ${await get("2300:04")}`);
    await until(async () => (await items().count()) === n + 1, 30000, "the capture listed").catch(async (e) => {
      throw new Error(`${e.message}; told: ${(await notices()).join(" | ")}`);
    });
    await until(async () => (await status()) === "idle", 20000, "idle");
  });

  await t.check("export to a wave file and import it back as an uploaded wave", async () => {
    await items().first().locator(".wave-name").click();
    await until(async () => (await items().first().getAttribute("data-selected")) === "true", 10000, "the first wave chosen");
    await page.getByTestId("wave-export").hover();
    await page.getByTestId("wave-export-file").click();
    const file = join(work, "w1.scpwave");
    await until(() => existsSync(file), 20000, "the wave file");
    const w = JSON.parse(readFileSync(file, "utf8"));
    // The channels are named in the order chosen, not by their slots (1 and 3).
    if (w.type !== "collect" || w.collectNum !== 200 || w.data.CH1.length !== 200 || w.data.CH2?.length !== 200 || w.data.CH3)
      throw new Error(`the file's wave is not the capture: ${Object.keys(w.data ?? {})}`);
    if (w.configs.map((c) => `${c.name}=${c.od.toString(16)}`).join(" ") !== "CH1=606c00 CH2=607800") throw new Error("channels out of order");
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
    const head = lines.indexOf('"序号","CH1","CH2"');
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

  await t.check("several waves are saved as CSV and wave files into a chosen folder", async () => {
    const out = join(work, "out");
    mkdirSync(out);
    const first = items().first();
    const up = page.locator('[data-testid=wave-item][data-type="upload"]').first();
    const names = [await first.locator(".wave-name").textContent(), await up.locator(".wave-name").textContent()];
    await first.locator(".ant-checkbox-input").check();
    await up.locator(".ant-checkbox-input").check();
    await told("导出成功", () => page.getByTestId("wave-save-as").click());
    for (const n of names) {
      for (const ext of [".csv", ".scpwave"]) if (!existsSync(join(out, n + ext))) throw new Error(`no ${n}${ext}`);
      if (JSON.parse(readFileSync(join(out, `${n}.scpwave`), "utf8")).collectNum !== 200) throw new Error(`${n}.scpwave is not the wave`);
    }
    await first.locator(".ant-checkbox-input").uncheck();
    await up.locator(".ant-checkbox-input").uncheck();
  });

  await t.check("closing the tab with unsaved waves and confirming drops them and keeps the others", async () => {
    await page.locator('[data-testid=ws-tab][data-key$="::wave"]').click({ button: "right" });
    await page.locator(".ant-dropdown:visible .ant-dropdown-menu-item", { hasText: "关闭全部" }).click();
    const ask = page.locator(".ant-modal-confirm", { hasText: "有未保存的历史波形，是否还要关闭？" });
    await ask.waitFor();
    await ask.getByRole("button", { name: /确\s*定|OK/ }).click();
    await page.getByTestId("wave-pro").waitFor({ state: "detached", timeout: 10000 });
    await page.getByTestId("fn-wave").click();
    await page.getByTestId("wave-pro").waitFor({ timeout: 20000 });
    if (await page.getByTestId("wave-item").getByText("未保存").count()) throw new Error("an unsaved wave is left");
    if ((await items().count()) !== 1 || (await items().first().getAttribute("data-type")) !== "upload") throw new Error("the imported wave is gone");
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

  await t.check("deleting a saved wave removes its record from the project", async () => {
    const first = items().first();
    const id = await first.getAttribute("data-id");
    const name = await first.locator(".wave-name").textContent();
    await first.locator(".wave-name").click();
    await told("删除成功", () => page.getByTestId("wave-delete").click());
    if (!app.calls("DeleteWaveRecord").some((a) => a[0] === id)) throw new Error("the record was not deleted in the project");
    if (await items().filter({ hasText: name }).count()) throw new Error("still listed");
    const listed = app.calls("GetAllWaveRecords").length;
    await page.reload();
    await page.evaluate((r) => (window.location.hash = r), ROUTE);
    await page.getByTestId("wave-pro").waitFor({ timeout: 20000 });
    await until(() => app.calls("GetAllWaveRecords").length > listed, 20000, "the project's records listed again");
    await page.waitForTimeout(500);
    if (await items().filter({ hasText: name }).count()) throw new Error("the deleted record came back");
  });

} catch (err) {
  console.error(`wave browser test: ${err?.message ?? err}`);
} finally {
  await app?.stop();
}
process.exit(t.report() ? 0 : 1);
