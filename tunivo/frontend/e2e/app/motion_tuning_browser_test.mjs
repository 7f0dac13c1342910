// Browser test of the jog and the tuning screens against the real program
// and the moving simulated drive: a jog held and let go, and ended by every
// other way a press can end, leaves the motor at rest; an offline tuning run
// succeeds, is stopped, and loses its link; online tuning asks on closing
// whether to keep its result; the advanced tuning parameters write their bits;
// a factory reset backs the values up first.
// Whether the motor stopped is read from the drive, never assumed after a
// pause.
// Prints "N passed, N failed"; exits 1 on any failure.
//
// node e2e/app/motion_tuning_browser_test.mjs --program BIN --drivesim BIN --browser CHROMIUM
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { checks, clickToClose, modal, parseArgs, startApp, until } from "./harness.mjs";

const opt = parseArgs(process.argv, ["program", "drivesim", "browser"]);
const t = checks(120000);
const WORDS = { enable: 47, run: 4159 };

let app;
try {
  app = await startApp({
    ...opt,
    drivesimArgs: ["--boot-ms", "300"],
    // The factory reset's backup is the one file dialog of this suite.
    dialogs: (work) => [join(work, "backup.tnparam")],
  });
  const { page, pty, work } = app;
  const get = async (od) => (await app.control({ cmd: "get", od })).value;
  const set = (od, value) => app.control({ cmd: "set", od, value });
  const state = () => app.control({ cmd: "motion_state" });
  const driveLog = async () => (await app.control({ cmd: "log" })).log ?? [];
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
  const tab = (fn) => page.locator(`[data-testid=ws-tab][data-key$="::${fn}"]`);
  const closeTab = (fn) =>
    tab(fn).locator("xpath=ancestor::div[contains(@class,'ant-tabs-tab')]").locator(".ant-tabs-tab-remove").click();
  const confirmIn = (title, name) => clickToClose(modal(page, title).getByRole("button", { name }));
  // A dialog left open by a failed check would hold the next ones; what it
  // says is printed, as it tells what went wrong.
  const closeDialogs = async () => {
    for (const m of await page.locator(".ant-modal-content").all()) console.error(`open dialog: ${await m.textContent().catch(() => "")}`);
    for (const b of await page.locator(".ant-modal-close, .ant-modal-confirm-btns .ant-btn:not(.ant-btn-primary)").all())
      await b.click({ timeout: 2000 }).catch(() => undefined);
  };
  const check = (name, fn) =>
    t.check(name, async () => {
      await closeDialogs();
      await fn();
    });
  const readyDrive = async (mode = 3) => {
    await set("6040:00", 0);
    await set("6041:00", 0x0231);
    await set("6060:00", mode);
    await until(async () => (await state()).state === "ready", 10000, "a ready drive");
  };
  // At rest where its target is, held by the enable word.
  const atRest = async (what) => {
    await until(
      async () => {
        const s = await state();
        return s.state === "enabled" && s.velocity === 0 && s.position === s.target && (await get("6040:00")) === WORDS.enable;
      },
      30000,
      what,
    ).catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await state())}, control word ${await get("6040:00")}`);
    });
  };
  // Forward, or with either way, on the move in any direction: a run between
  // the limits may be at its far end, or on its way back, when first seen.
  const moving = async (what, { eitherWay = false } = {}) => {
    const from = (await state()).position;
    await until(async () => {
      const s = await state();
      return eitherWay ? s.velocity !== 0 || s.position !== from : s.velocity > 0 && s.position > from;
    }, 30000, what).catch(async (e) => {
      throw new Error(`${e.message}: from ${from}, ${JSON.stringify(await state())}, control word ${await get("6040:00")}`);
    });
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
    await readyDrive();
  });

  const fwd = page.getByTestId("jog-forward");
  await check("a jog moves while held and stops when let go, its profile put back", async () => {
    await page.getByTestId("func-try_p").click();
    await clickToClose(page.getByTestId("risk-confirm"));
    await page.getByTestId("try-position").waitFor();
    await page.locator(".ant-collapse-header", { hasText: "点动运行" }).click();
    await page.getByTestId("jog-enable").click();
    await page.getByTestId("mode-change").filter({ hasText: "1:位置控制" }).waitFor();
    await confirmIn("操作风险提示", /确\s?认/);
    await until(async () => (await state()).state === "enabled", 30000, "the drive enabled");
    if ((await get("6060:00")) !== 1) throw new Error("the mode is not position");
    // The buttons wait for the self-check.
    await until(() => fwd.isEnabled(), 30000, "the jog buttons enabled");
    const profile = [await get("6081:00"), await get("6083:00"), await get("6084:00")];
    await fwd.hover();
    await page.mouse.down();
    await moving("the motor jogging forward");
    if ((await get("6040:00")) !== WORDS.run) throw new Error("the jog runs without the run word");
    await page.mouse.up();
    await atRest("the motor at rest after the release");
    await until(async () => (await get("6081:00")) === profile[0] && (await get("6084:00")) === profile[2], 10000, "the profile back");
    if ((await get("6083:00")) !== profile[1]) throw new Error("the acceleration was not put back");
  });

  await check("a jog ended by the pointer leaving, a cancel, the window's focus or the page hidden stops the motor", async () => {
    const ways = [
      ["the pointer leaving", () => page.mouse.move(1, 1)],
      ["the pointer cancelled", () => fwd.dispatchEvent("pointercancel")],
      ["the window losing focus", () => page.evaluate(() => window.dispatchEvent(new Event("blur")))],
      [
        "the page hidden",
        () =>
          page.evaluate(() => {
            Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "hidden" });
            document.dispatchEvent(new Event("visibilitychange"));
            delete document.visibilityState;
          }),
      ],
    ];
    for (const [way, end] of ways) {
      await until(() => page.getByTestId("try-run").isEnabled(), 30000, `no jog running before ${way}`);
      await fwd.hover();
      await page.mouse.down();
      try {
        await moving(`the motor jogging before ${way}`);
        await end();
        await atRest(`the motor at rest after ${way}`);
        await until(() => page.getByTestId("try-run").isEnabled(), 30000, `the jog over after ${way}`);
      } finally {
        await page.mouse.up();
      }
    }
    await page.getByTestId("jog-enable").click();
    await until(async () => (await state()).state !== "enabled", 30000, "the drive disabled");
    await closeTab("try_p");
    await tab("try_p").waitFor({ state: "detached" });
  });

  // The wizard up to a running tuning, from a ready drive in position mode.
  // A short run may be over before the motor is seen moving: then only its
  // end tells (moved: false).
  const startOffline = async ({ moved = true } = {}) => {
    const x = (await state()).position;
    await set("2310:02", x);
    await set("2310:01", x + 200000);
    await page.getByTestId("func-tune_off").click();
    await page.getByTestId("tune-off-next").click();
    await page.getByTestId("tune-off-enable").click();
    await until(async () => (await state()).state === "enabled" && (await get("3060:02")) === 1, 30000, "the drive enabled and armed");
    const go = page.getByTestId("tune-off-start");
    await until(() => go.isEnabled(), 30000, "the start offered after the self-test");
    await go.click();
    await confirmIn("参数自整定", /开\s?始/);
    // A run seen moving starts with the run word; a short one may be over
    // already, with its success flag (cleared at the start) set again.
    await until(async () => (await get("6040:00")) === WORDS.run || (!moved && (await get("3060:03")) & 1), 30000, "the run started");
    if (moved) await moving("the motor running between the limits", { eitherWay: true });
    return x;
  };

  await check("an offline tuning run succeeds, shows its results and leaves the shaft free", async () => {
    await readyDrive(1);
    await app.control({ cmd: "motion_set", tune_ms: 1500, tune_fails: false });
    const x = await startOffline({ moved: false });
    await page.locator("[data-testid=tune-off-state][data-state=succeeded]").filter({ hasText: "整定成功, 用时" }).waitFor();
    if ((await state()).position === x) throw new Error("the motor never left the start");
    // The speed-loop gain the drive tuned, beside its value before.
    await page.locator(".ant-table-row", { hasText: "0x30600B" }).filter({ hasText: "260" }).waitFor();
    await page.getByTestId("tune-off-finish").click();
    await confirmIn("参数自整定", /不\s?保\s?存/);
    await tab("tune_off").waitFor({ state: "detached" });
    await until(async () => (await state()).state === "ready", 30000, "the shaft released");
    if ((await get("3060:02")) !== 0) throw new Error("the tuning command stayed");
  });

  await check("an offline run stopped by the user fails and offers a new run", async () => {
    await app.control({ cmd: "motion_set", tune_ms: 600000 });
    await startOffline();
    await page.locator("[data-testid=tune-off-state][data-state=running]").filter({ hasText: "整定中" }).waitFor();
    await page.getByTestId("tune-off-stop").click();
    await page.locator("[data-testid=tune-off-state][data-state=failed]").filter({ hasText: "整定失败" }).waitFor();
    if ((await get("6040:00")) !== WORDS.enable || (await get("3060:02")) !== 0) throw new Error("the run was not ended on the drive");
    await until(async () => (await state()).velocity === 0, 30000, "the motor at rest");
    await page.getByTestId("tune-off-retune").click();
    await confirmIn("参数自整定", /确\s?定/);
    await page.getByTestId("tune-off-next").waitFor();
    await until(async () => (await state()).state === "ready", 30000, "the shaft released");
    await closeTab("tune_off");
    await tab("tune_off").waitFor({ state: "detached" });
  });

  await check("online tuning asks on closing: the cross keeps the tab, each answer ends the tuning", async () => {
    const saves = () => app.calls("WriteODVal").filter((a) => a[1] === 0x2ff001).length;
    for (const answer of [/不\s?保\s?存/, /^保\s?存$/]) {
      await page.getByTestId("func-tune_on").click();
      await page.getByTestId("tune-on-start").click();
      await until(async () => (await get("3060:02")) === 2, 30000, "online tuning started");
      await page.getByTestId("tune-on-start").filter({ hasText: "结束整定" }).waitFor();
      const ask = modal(page, "是否将整定结果存储到掉电不丢失的内存中");
      await closeTab("tune_on");
      await ask.locator(".ant-modal-close").click();
      await ask.waitFor({ state: "detached" });
      if ((await tab("tune_on").count()) !== 1 || (await get("3060:02")) !== 2) throw new Error("the cross closed the tab or ended the tuning");
      const before = saves();
      await closeTab("tune_on");
      await ask.getByRole("button", { name: answer }).click();
      await tab("tune_on").waitFor({ state: "detached" });
      if ((await get("3060:02")) !== 0) throw new Error(`the tuning still runs after ${answer}`);
      const saved = saves() - before;
      if (saved !== (String(answer).includes("不") ? 0 : 1)) throw new Error(`${saved} saves after ${answer}`);
    }
  });

  await check("the advanced parameters switch a notch by its bit and keep the high bits of the feedback mode", async () => {
    await set("3067:01", 0x02);
    await set("60F9:06", 0x10);
    await page.getByTestId("func-tune_on").click();
    await page.getByTestId("tune-advanced").locator(".ant-collapse-header").click();
    await page.locator(".ant-checkbox-wrapper", { has: page.getByTestId("bit-306701-0") }).click();
    await until(async () => (await get("3067:01")) === 0x03, 10000, "notch 1 switched on");
    await page.locator(".ant-tabs-tab", { hasText: "其他滤波" }).click();
    await page.getByTestId("speed-feedback-mode").locator(".ant-select").click();
    await page.locator(".ant-select-item-option", { hasText: "观测器反馈" }).click();
    await until(async () => (await get("60F9:06")) === 0x12, 10000, "the observer feedback with the command filter kept").catch(async (e) => {
      throw new Error(`${e.message}: 60F9:06 is ${await get("60F9:06")}; ${(await notices()).slice(-3)}`);
    });
    await closeTab("tune_on");
    await tab("tune_on").waitFor({ state: "detached" });
  });

  await check("a factory reset backs every value up, restores, stores and restarts the drive", async () => {
    await app.control({ cmd: "motion_set", restore: "done", store: "done" });
    await app.control({ cmd: "clear_log" });
    // A value the backup must hold: the pole pairs, changed from the default.
    await set("6410:05", 7);
    await page.getByTestId("menu-cfg").click();
    await page.getByTestId("fn-factoryReset").click();
    const dlg = page.getByTestId("factory-reset");
    await dlg.waitFor();
    await page.getByTestId("factory-go").filter({ hasText: /继\s?续/ }).click();
    await dlg.waitFor({ state: "hidden", timeout: 90000 });
    const file = join(work, "backup.tnparam");
    if (!existsSync(file)) throw new Error("no backup was written");
    const rows = JSON.parse(readFileSync(file, "utf8")).data ?? [];
    const poles = rows.find((r) => r.index === 0x641005);
    if (rows.length < 50 || poles?.val !== 7) throw new Error(`the backup holds ${rows.length} rows, pole pairs ${JSON.stringify(poles)}`);
    await until(async () => (await driveLog()).some((e) => e.od === "2FFF:00" && e.kind === "write"), 30000, "the restart");
    const log = await driveLog();
    const at = (od, v) => log.findIndex((e) => e.od === od && e.kind === "write" && e.written === v);
    const restore = at("1011:01", 0x64616f6c);
    const store = at("1010:01", 0x65766173);
    const restart = log.findIndex((e) => e.od === "2FFF:00" && e.kind === "write");
    if (!(restore >= 0 && store > restore && restart > store)) throw new Error(`restore ${restore}, store ${store}, restart ${restart}`);
    if ((await notices()).some((n) => n.includes("恢复出厂失败"))) throw new Error("a failure was told");
  });

  await check("an offline tab whose link is lost during a run closes at once", async () => {
    await until(async () => ["ready", "switch_on_disabled"].includes((await state()).state), 30000, "the drive back after its restart");
    await readyDrive(1);
    await startOffline();
    await app.control({ cmd: "pull" });
    // The page learns it from the session: the reconnect dialog, which the
    // user closes to go on.
    const lost = modal(page, "连接失败");
    await lost.waitFor({ timeout: 60000 });
    await lost.locator(".ant-modal-close").click();
    await lost.waitFor({ state: "hidden" });
    await closeTab("tune_off");
    await tab("tune_off").waitFor({ state: "detached", timeout: 60000 });
    if (await modal(page, "参数自整定").count()) throw new Error("the closing asked with no link");
  });
} catch (err) {
  console.error(`motion tuning browser test: ${err?.message ?? err}`);
} finally {
  await app?.control({ cmd: "plug" }).catch(() => undefined);
  await app?.stop();
}
process.exit(t.report() ? 0 : 1);
