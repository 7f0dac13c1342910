// Browser test of the motion and safety screens against the real program and
// the moving simulated drive: quick stop and its reset, the fault popup and
// its reset, the fault screen in both layouts with the mask switch and the
// password-guarded history clear (the password in no file of the working
// folder), the factory reset with a drive that never answers, the trial
// run's risk tip and a run with a mode change.
// Prints "N passed, N failed"; exits 1 on any failure.
//
// node e2e/app/motion_browser_test.mjs --program BIN --drivesim BIN --browser CHROMIUM
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { checks, modal, parseArgs, startApp, until } from "./harness.mjs";

const opt = parseArgs(process.argv, ["program", "drivesim", "browser"]);
const FACTORY = "918273";
const t = checks(120000);

function filesUnder(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) out.push(...filesUnder(p));
    else out.push(p);
  }
  return out;
}

let app;
try {
  app = await startApp({
    ...opt,
    drivesimArgs: ["--password", FACTORY, "--boot-ms", "300"],
    env: () => ({ FACTORY_PASSWORD: FACTORY }),
  });
  const { page, pty } = app;
  const get = async (od) => (await app.control({ cmd: "get", od })).value;
  const set = (od, value) => app.control({ cmd: "set", od, value });
  const state = () => app.control({ cmd: "motion_state" });
  const low = async () => (await get("6041:00")) & 0x7f;
  // Every notice the page shows is kept, so a short one is not missed.
  await page.addInitScript(() => {
    window.__notices = [];
    const seen = new WeakSet();
    const watch = () =>
      new MutationObserver(() => {
        for (const e of document.querySelectorAll(".ant-notification-notice"))
          if (!seen.has(e)) {
            seen.add(e);
            window.__notices.push(e.textContent);
          }
      }).observe(document.body, { childList: true, subtree: true });
    if (document.body) watch();
    else document.addEventListener("DOMContentLoaded", watch);
  });
  const notices = () => page.evaluate(() => window.__notices ?? []);
  const told = async (text, fn, limitMs = 30000) => {
    const before = (await notices()).length;
    await fn();
    await until(async () => (await notices()).slice(before).some((n) => n.includes(text)), limitMs, `the notice "${text}"`);
  };
  const tab = (fn) => page.locator(`[data-testid=ws-tab][data-key$="::${fn}"]`);
  const closeTab = async (fn) => {
    await tab(fn).locator("xpath=ancestor::div[contains(@class,'ant-tabs-tab')]").locator(".ant-tabs-tab-remove").click();
  };
  // A drive switched off and ready, in speed mode, at rest.
  const readyDrive = async () => {
    await set("6040:00", 0);
    await set("6041:00", 0x0231);
    await set("6060:00", 3);
    await until(async () => (await state()).state === "ready", 10000, "a ready drive");
  };

  await t.check("a scanned project opens the workspace", async () => {
    await page.reload();
    await page.getByTestId("start-online").click({ timeout: 30000 });
    await page.getByTestId("conn-port").locator(".ant-select").click();
    await page.locator(".ant-select-item-option", { hasText: pty }).first().click();
    await page.getByTestId("scan-start").click();
    await page.getByTestId("scan-done").waitFor({ timeout: 50000 });
    await page.locator(".scan-found tbody tr .ant-checkbox-checked").first().waitFor();
    await page.getByTestId("conn-enter").click();
    await modal(page, "伺服调试-在线模式").waitFor({ state: "hidden" });
    await page.getByTestId("workspace").waitFor();
    await page.getByTestId("func-try_p").waitFor();
    // The simulated drive starts enabled by its enable object; the screens
    // below start from a drive that is switched off.
    await readyDrive();
  });

  await t.check("quick stop holds the drive, its reset brings it back to ready", async () => {
    // Enabled by its enable object, as the frame's 使能 does it.
    await set("6041:00", 0x0237);
    await until(async () => (await state()).state === "enabled", 10000, "the drive enabled");
    await page.getByTestId("menu-cfg").click();
    await told("急停成功", () => page.getByTestId("fn-estop").click());
    if (((await get("6041:00")) & 0x20) !== 0) throw new Error("status bit 5 is still set");
    await told("复位成功", () => page.getByTestId("fn-estop-reset").click());
    if ((await low()) !== 0x31) throw new Error("the drive is not ready after the reset");
    await page.getByTestId("fn-estop-reset").waitFor({ state: "hidden" });
  });

  await t.check("a fault opens the footer's popup, whose reset clears it", async () => {
    await app.control({ cmd: "motion_fault", code: 0x2350, status1: 0x2000, minutes: 90 });
    await page.getByTestId("fault-indicator").filter({ hasText: "报警(0x2350)" }).waitFor();
    const popup = page.getByTestId("fault-popup");
    await popup.filter({ hasText: "电机温度过高" }).waitFor();
    await told("复位成功", () => page.getByTestId("fault-reset").click());
    await page.getByTestId("fault-indicator").filter({ hasText: "无故障" }).waitFor();
    if ((await get("603F:00")) !== 0) throw new Error("the error code stayed");
  });

  await t.check("the fault screen shows the error, masks a bit by setting it, and lists the history", async () => {
    await app.control({ cmd: "motion_fault", code: 0x2350, status1: 0x2000, minutes: 120 });
    await page.keyboard.press("Escape");
    await page.getByTestId("func-fault").click();
    const v1 = page.getByTestId("fault-v1");
    await v1.getByTestId("current-error").filter({ hasText: "电机温度过高" }).waitFor();
    await v1.getByTestId("diagnosis").filter({ hasText: "120" }).waitFor();
    // Masking bit 0 and back: the mask changes by that bit alone.
    await set("2605:01", 0xffff);
    await page.getByTestId("mask-1-0").click();
    await until(async () => (await get("2605:01")) === 0xfffe, 10000, "bit 0 masked");
    await page.getByTestId("mask-1-0").click();
    await until(async () => (await get("2605:01")) === 0xffff, 10000, "bit 0 active again");
    if (!(await page.getByTestId("mask-1-4").isDisabled())) throw new Error("bit 4 of word 1 can be masked");
    await page.locator(".ant-tabs-tab", { hasText: "错误历史" }).click();
    await page.getByTestId("history-read").click();
    const hist = page.getByTestId("fault-history");
    await hist
      .locator("tbody tr")
      .first()
      .filter({ hasText: "0x2350" })
      .filter({ hasText: "120" })
      .waitFor()
      .catch(async (e) => {
        throw new Error(`${e.message}\nthe history shows: ${await hist.innerText()}`);
      });
    await told("复位成功", () => v1.getByTestId("fault-screen-reset").click());
  });

  await t.check("the history clears only with the manufacturer password", async () => {
    await page.getByTestId("history-clear").click();
    await page.getByTestId("factory-password-input").fill("000000");
    await modal(page, "输入厂家密码").getByRole("button", { name: /确\s?认/ }).click();
    await page.getByTestId("factory-password").filter({ hasText: "厂家密码错误" }).waitFor();
    await page.getByTestId("factory-password-input").fill(FACTORY);
    await told("清除成功", () => modal(page, "输入厂家密码").getByRole("button", { name: /确\s?认/ }).click());
    if ((await get("2610:01")) !== 0) throw new Error("the history was not cleared");
    const holders = filesUnder(join(app.work, "run")).filter((f) => readFileSync(f).includes(FACTORY));
    if (holders.length) throw new Error(`the password is in ${holders.join(", ")}`);
    await closeTab("fault");
  });

  await t.check("the second layout lists the active faults and warnings", async () => {
    await app.control({ cmd: "motion_fault", code: 0x2310, minutes: 5 });
    await app.control({ cmd: "motion_fault", code: 0x2350, minutes: 6, warning: true });
    await page.evaluate(() => (window.location.hash = "#/Navi/LayoutCfg/components/FaultV2"));
    const v2 = page.getByTestId("fault-v2");
    try {
      await v2
        .getByTestId("active-faults")
        .locator("tbody tr")
        .filter({ hasText: "0x2310" })
        .filter({ hasText: "驱动器输出短路" })
        .waitFor()
        .catch(async (e) => {
          throw new Error(`${e.message}\nthe screen shows: ${await v2.innerText().catch(() => "nothing")}`);
        });
      await v2.getByTestId("active-warnings").locator("tbody tr").first().filter({ hasText: "0x2350" }).waitFor();
      if ((await v2.getByTestId("active-faults").locator("tbody tr").count()) < 5) throw new Error("fewer than five rows");
      await v2.getByTestId("active-faults").locator("tbody tr").filter({ hasText: "0x2310" }).click();
      await v2.getByTestId("v2-diagnosis").filter({ hasText: "电机动力线短路" }).waitFor();
      await told("复位成功", () => v2.getByTestId("fault-screen-reset").click());
    } finally {
      await page.evaluate(() => (window.location.hash = "#/Navi"));
      await page.getByTestId("workspace").waitFor();
    }
  });

  await t.check("a factory reset whose drive never answers keeps waiting until the dialog closes", async () => {
    await app.control({ cmd: "motion_set", restore: "never" });
    await app.control({ cmd: "clear_log" });
    await page.getByTestId("menu-cfg").click();
    await page.getByTestId("fn-factoryReset").click();
    const dlg = page.getByTestId("factory-reset");
    await dlg.filter({ hasText: "恢复出厂后，设备将自动重启" }).waitFor();
    await page.getByTestId("factory-backup").click();
    await page.getByTestId("factory-go").filter({ hasText: /恢\s?复/ }).click();
    await until(async () => ((await app.control({ cmd: "log" })).log ?? []).some((e) => e.od === "1011:01" && e.written === 0x64616f6c), 20000, "the restore signature");
    await page.waitForTimeout(2000);
    if (!(await dlg.isVisible())) throw new Error("the dialog finished without the drive");
    await modal(page, "恢复出厂").getByRole("button", { name: /取\s?消/ }).click();
    await dlg.waitFor({ state: "hidden" });
    const reads = async () => ((await app.control({ cmd: "log" })).log ?? []).filter((e) => e.od === "1011:01" && e.kind === "read").length;
    await page.waitForTimeout(500);
    const n = await reads();
    await page.waitForTimeout(1500);
    if ((await reads()) > n + 1) throw new Error("the wait goes on after the dialog closed");
    const log = (await app.control({ cmd: "log" })).log ?? [];
    if (log.some((e) => e.od === "1010:01" && e.kind === "write")) throw new Error("stored without the restore");
  });

  await t.check("the trial run's risk tip, and not again once declined", async () => {
    await readyDrive();
    await until(async () => (await page.locator(".ant-modal-wrap:visible").count()) === 0, 20000, "no dialog open").catch(async (e) => {
      throw new Error(`${e.message}: ${await page.locator(".ant-modal-wrap:visible").allInnerTexts()}`);
    });
    await page.getByTestId("func-try_p").click();
    const tip = page.getByTestId("risk-tip");
    await tip.filter({ hasText: "危险！本功能可能引发电机动作" }).waitFor();
    await page.locator(".ant-checkbox-wrapper", { has: page.getByTestId("risk-no-more") }).click();
    await page.getByTestId("risk-confirm").click();
    await tip.waitFor({ state: "hidden" });
    await closeTab("try_p");
    await page.getByTestId("func-try_p").click();
    await page.getByTestId("try-position").waitFor();
    await page.waitForTimeout(500);
    if (await tip.count()) throw new Error("the risk tip came back after 不再提示");
  });

  await t.check("a run asks before changing the mode, then moves between the limits and stops", async () => {
    await readyDrive();
    const x = (await state()).position;
    await set("2310:02", x);
    await set("2310:01", x + 200000);
    await page.locator("[data-testid=try-position][data-mode='3']").waitFor();
    await page.getByTestId("try-run").click();
    const ask = page.getByTestId("mode-change");
    await ask.filter({ hasText: "1:位置控制" }).waitFor();
    await modal(page, "操作风险提示").getByRole("button", { name: /确\s?认/ }).click();
    await until(async () => (await get("6040:00")) === 4159, 20000, "the run word");
    if ((await get("6060:00")) !== 1) throw new Error("the mode is not position");
    if ((await get("2310:03")) !== 4) throw new Error("the reversal mode is not 4");
    await until(async () => (await state()).position > x + 1000, 20000, "the motor moving");
    await page.getByTestId("try-run").filter({ hasText: /停\s?止/ }).click();
    await until(async () => [0x31, 0x33].includes(await low()), 20000, "the drive disabled");
  });

} catch (err) {
  console.error(`motion browser test: ${err?.message ?? err}`);
} finally {
  await app?.stop();
}
process.exit(t.report() ? 0 : 1);
