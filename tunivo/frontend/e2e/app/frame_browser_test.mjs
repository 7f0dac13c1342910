// Browser test of the page's frame against the real program and the
// simulated drive: the window opens on the start page inside the frame; a
// scanned project opens the workspace with the device's function menu, whose
// leaves open tabs that move between the panes, close one by one or by the
// menu's variants, and stay when a close check refuses (also when offline
// tuning would replace online tuning); the footer's link quality follows the
// quality reports the program sends.
// Prints "N passed, N failed"; exits 1 on any failure.
//
// node e2e/app/frame_browser_test.mjs --program BIN --drivesim BIN --browser CHROMIUM
import { checks, modal, parseArgs, startApp } from "./harness.mjs";

const opt = parseArgs(process.argv, ["program", "drivesim", "browser"]);
const MODEL = "TD3-2R8";
// Generous bounds: the machine running the tests may be loaded.
const t = checks(60000);

// The program's event as the session would send it (test builds only).
const emit = (page, name, args) =>
  page.evaluate(
    async ([name, args]) => {
      const res = await fetch("/bridge/call", {
        method: "POST",
        credentials: "same-origin",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ id: `e2e-${Math.random()}`, name: "TestEmitEvent", args: [name, args] }),
      });
      if (!res.ok) throw new Error(`TestEmitEvent: HTTP ${res.status}`);
    },
    [name, args],
  );

// The keys of a pane's tabs, in order.
const paneKeys = (page, pane) =>
  page.getByTestId(`tabs-${pane}`).locator("[data-testid=ws-tab]").evaluateAll((els) => els.map((e) => e.dataset.key.split("::")[2]));

async function expectPanes(page, left, right) {
  const want = JSON.stringify([left, right]);
  const end = Date.now() + 20000;
  let got = "";
  while (Date.now() < end) {
    const l = await paneKeys(page, "left").catch(() => []);
    const r = (await page.getByTestId("tabs-right").count()) ? await paneKeys(page, "right") : [];
    got = JSON.stringify([l, r]);
    if (got === want) return;
    await page.waitForTimeout(100);
  }
  throw new Error(`tabs ${got}, wanted ${want}`);
}

const tabOf = (page, fn) => page.locator(`[data-testid=ws-tab][data-key$="::${fn}"]`);
async function tabMenu(page, fn, item) {
  await tabOf(page, fn).click({ button: "right" });
  await page.locator(".ant-dropdown:visible .ant-dropdown-menu-item", { hasText: item }).click();
}
// A close check of one tab, as a screen would register it.
const refuseClose = (page, fn, refuse) =>
  page.evaluate(
    ([fn, refuse]) => {
      const key = [...document.querySelectorAll("[data-testid=ws-tab]")].map((e) => e.dataset.key).find((k) => k.endsWith(`::${fn}`));
      window.__tunivoTabs.setIxTabCloseFN(key, "e2e", () => !refuse);
    },
    [fn, refuse],
  );

let app;
try {
  app = await startApp(opt);
  const { page, pty } = app;

  await t.check("the window opens on the start page inside the frame", async () => {
    // The page is light before its script runs: the window behind it is dark.
    const bg = await page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor);
    if (bg !== "rgb(255, 255, 255)") throw new Error(`page background ${bg}`);
    await page.getByTestId("navi").waitFor({ timeout: 30000 });
    await page.getByTestId("title-bar").waitFor();
    await page.getByTestId("start-online").waitFor();
    if (await page.getByTestId("menu-cfg").locator("xpath=..").getAttribute("aria-disabled") !== "true")
      throw new Error('"工程" is enabled without a project');
  });

  await t.check("a scanned project opens the workspace on its full parameter list", async () => {
    await page.getByTestId("start-online").click();
    await page.getByTestId("conn-port").locator(".ant-select").click();
    await page.locator(".ant-select-item-option", { hasText: pty }).first().click();
    await page.getByTestId("scan-start").click();
    await page.getByTestId("scan-done").waitFor({ timeout: 50000 });
    await page.locator(".scan-found tbody tr", { hasText: MODEL }).locator(".ant-checkbox-checked").waitFor();
    await page.getByTestId("conn-enter").click();
    await modal(page, "伺服调试-在线模式").waitFor({ state: "hidden" });
    await page.getByTestId("workspace").waitFor();
    await page.getByTestId("title-project").filter({ hasText: "未命名工程" }).waitFor();
    await expectPanes(page, ["ix_all"], []);
    await page.locator("[data-testid=device-item][data-online='1']").waitFor({ timeout: 30000 });
  });

  await t.check("the function menu shows the device's functions, and the bar only those it has", async () => {
    for (const fn of ["ix_all", "user_unit", "dio", "wave", "tune_on", "tune_off", "fault"])
      await page.getByTestId(`func-${fn}`).waitFor();
    for (const fn of ["dio", "wave", "tune_on", "fault"]) await page.getByTestId(`fn-${fn}`).waitFor();
    // Not a function of this DAT's menu.
    if (await page.getByTestId("func-factor_group").count()) throw new Error("factor_group is listed");
  });

  await t.check("while connected the start page's connection form is read-only", async () => {
    await page.getByTestId("menu-st").click();
    await page.getByTestId("start-online").click();
    const dlg = modal(page, "伺服调试-在线模式");
    await dlg.getByText("有设备正在连接，无法更改").waitFor();
    if (!(await dlg.getByTestId("scan-start").isDisabled())) throw new Error("the scan can start while connected");
    await dlg.locator(".ant-modal-close").click();
    await dlg.waitFor({ state: "hidden" });
    await page.getByTestId("menu-cfg").click();
    await page.getByTestId("workspace").waitFor();
  });

  await t.check("leaves and the function bar open tabs, which move between the panes", async () => {
    await page.getByTestId("func-wave").click();
    await page.getByTestId("fn-dio").click();
    await page.getByTestId("func-wave").click(); // open already: activated, not doubled
    await expectPanes(page, ["ix_all", "wave", "dio"], []);
    await tabMenu(page, "dio", "移动到右窗口");
    await tabMenu(page, "ix_all", "移动到右窗口");
    await expectPanes(page, ["wave"], ["dio", "ix_all"]);
    await tabMenu(page, "dio", "移动到左窗口");
    await expectPanes(page, ["wave", "dio"], ["ix_all"]);
    // The left pane emptied takes the right pane's tabs.
    await tabMenu(page, "wave", "移动到右窗口");
    await tabMenu(page, "dio", "移动到右窗口");
    await expectPanes(page, ["ix_all", "wave", "dio"], []);
  });

  await t.check("closing by the variants keeps the tabs whose checks refuse", async () => {
    await page.getByTestId("func-fault").click();
    await page.getByTestId("func-user_unit").click();
    await expectPanes(page, ["ix_all", "wave", "dio", "fault", "user_unit"], []);
    await tabMenu(page, "dio", "关闭右侧");
    await expectPanes(page, ["ix_all", "wave", "dio"], []);
    await tabMenu(page, "dio", "关闭左侧");
    await expectPanes(page, ["dio"], []);
    await page.getByTestId("func-wave").click();
    await page.getByTestId("func-fault").click();
    await refuseClose(page, "wave", true);
    await tabMenu(page, "fault", "关闭全部");
    await expectPanes(page, ["wave"], []);
    await tabOf(page, "wave").locator("xpath=ancestor::div[contains(@class,'ant-tabs-tab')]").locator(".ant-tabs-tab-remove").click();
    await page.waitForTimeout(300);
    await expectPanes(page, ["wave"], []);
    await refuseClose(page, "wave", false);
    await tabMenu(page, "wave", "关闭全部");
    await page.getByTestId("tabs-empty").filter({ hasText: "请选择设备及功能，进入配置" }).waitFor();
  });

  await t.check("tabs pop out into at most three floating windows", async () => {
    for (const fn of ["wave", "dio", "fault", "mc_cfg"]) await page.getByTestId(`func-${fn}`).click();
    await expectPanes(page, ["wave", "dio", "fault", "mc_cfg"], []);
    for (const fn of ["wave", "dio", "fault"]) await tabMenu(page, fn, "弹出窗口");
    await page.getByTestId("ws-popped").nth(2).waitFor();
    await expectPanes(page, ["mc_cfg"], []);
    await tabMenu(page, "mc_cfg", "弹出窗口");
    await page.locator(".ant-notification-notice", { hasText: "最多弹出3个窗口" }).waitFor();
    await expectPanes(page, ["mc_cfg"], []);
    // Opened again, a floating tab stays where it is.
    await page.getByTestId("func-wave").click();
    await page.waitForTimeout(300);
    await expectPanes(page, ["mc_cfg"], []);
    for (let i = 0; i < 3; i++) await page.getByTestId("ws-popped").first().getByRole("button", { name: "×", exact: true }).click();
    await page.getByTestId("ws-popped").waitFor({ state: "detached" });
    await tabMenu(page, "mc_cfg", "关闭全部");
    await page.getByTestId("tabs-empty").waitFor();
  });

  await t.check("offline tuning replaces online tuning unless that refuses to close", async () => {
    await page.getByTestId("func-tune_on").click();
    await page.getByTestId("func-ix_all").click();
    await refuseClose(page, "tune_on", true);
    await page.getByTestId("func-tune_off").click();
    await page.waitForTimeout(300);
    await expectPanes(page, ["tune_on", "ix_all"], []);
    await refuseClose(page, "tune_on", false);
    await page.getByTestId("func-tune_off").click();
    await expectPanes(page, ["ix_all", "tune_off"], []);
  });

  await t.check("the watch panel adds, shows and removes a watched object", async () => {
    await page.getByTestId("watch-unfold").click();
    const panel = page.getByTestId("watch-panel");
    await panel.locator(".ant-select").click();
    await page.keyboard.type("0x6041:00");
    await page.locator(".ant-select-item-option", { hasText: "0x6041:00" }).first().click();
    await panel.getByRole("button", { name: /添\s?加/ }).click();
    const row = panel.locator("tbody tr", { hasText: "0x6041:00" });
    // The simulated drive's status word, read at once and watched.
    await row.locator("td", { hasText: /^567$/ }).waitFor({ timeout: 15000 });
    await row.getByRole("button", { name: "从监视中移出" }).click();
    await row.waitFor({ state: "detached" });
  });

  await t.check("the footer's link level follows the quality reports", async () => {
    const level = page.getByTestId("link-quality");
    await level.and(page.locator("[data-level='4']")).waitFor();
    const cases = [
      [{ delay: 3, jitter: 1, packet_loss: 2.5, data_throughput: 100, bus_load: "" }, "1"],
      [{ delay: 3, jitter: 1, packet_loss: 1.5, data_throughput: 100, bus_load: "" }, "2"],
      [{ delay: 25, jitter: 1, packet_loss: 0, data_throughput: 100, bus_load: "" }, "3"],
      [{ delay: 2, jitter: 1, packet_loss: 0, data_throughput: 2048, bus_load: "" }, "4"],
    ];
    // The live session reports too, every few seconds: a report of ours is
    // sent again until its level was seen.
    for (const [q, want] of cases) {
      const seen = level.and(page.locator(`[data-level='${want}']`));
      for (let i = 0; ; i++) {
        await emit(page, "event:uart:quality", [q]);
        if (await seen.waitFor({ timeout: 1000 }).then(() => true, () => false)) break;
        if (i === 20) throw new Error(`level ${want} never shown for ${JSON.stringify(q)}`);
      }
    }
    await level.hover();
    await page.getByTestId("link-tip").filter({ hasText: "连接成功" }).filter({ hasText: /数据吞吐量：\d+\.\d\d (Byte|KB|MB)\/s/ }).waitFor();
  });

  await t.check("a lost link shows level 0 and the reconnect dialog until it comes back", async () => {
    const level = page.getByTestId("link-quality");
    await page.getByTestId("fn-conn").filter({ hasText: /断\s?开/ }).waitFor();
    await emit(page, "event:uart:abort", [true]);
    await level.and(page.locator("[data-level='0']")).waitFor({ timeout: 10000 });
    await modal(page, "连接失败").filter({ hasText: "未找到设备" }).waitFor();
    await page.getByTestId("fn-conn").filter({ hasText: /连\s?接/ }).waitFor();
    await emit(page, "event:uart:abort", [false]);
    await modal(page, "连接失败").waitFor({ state: "hidden" });
    await page.getByTestId("fn-conn").filter({ hasText: /断\s?开/ }).waitFor();
    // Back up, but no report yet.
    await level.and(page.locator("[data-level='4']")).waitFor();
  });
} catch (err) {
  console.error(`frame browser test: ${err?.message ?? err}`);
} finally {
  await app?.stop();
}
process.exit(t.report() ? 0 : 1);
