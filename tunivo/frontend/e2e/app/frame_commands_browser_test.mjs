// Browser test of the frame's commands and dialogs against the real program
// and the simulated drive: disable and enable, the direction refused while
// enabled, restart, a station change with its step log, the serial number
// refused, wrongly authorised and changed, no log file holding the service
// password, the mismatch dialog, expert mode remembered across a reload
// (with a token that is not the passphrase), saving with a snapshot, and
// quitting without a project.
// Prints "N passed, N failed"; exits 1 on any failure.
//
// node e2e/app/frame_commands_browser_test.mjs --program BIN --drivesim BIN --browser CHROMIUM
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { checks, modal, parseArgs, startApp, until } from "./harness.mjs";

const opt = parseArgs(process.argv, ["program", "drivesim", "browser"]);
const PASSPHRASE = "e2e expert phrase";
const FACTORY = "918273";
const NEW_SN = "TD3A2R824061500777";

const t = checks(90000);

function filesUnder(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    const st = statSync(p);
    if (st.isDirectory()) out.push(...filesUnder(p));
    else out.push(p);
  }
  return out;
}

let app;
try {
  app = await startApp({
    ...opt,
    drivesimArgs: ["--password", FACTORY, "--boot-ms", "300"],
    env: () => ({ EXPERT_PASSPHRASE: PASSPHRASE, FACTORY_PASSWORD: FACTORY }),
    dialogs: (work) => [join(work, "projects", "frame.tnprj")],
  });
  const { page, pty, work } = app;
  const get = async (od) => (await app.control({ cmd: "get", od })).value;
  // Every notice the page shows is kept, so a short one is not missed under
  // load; told(text, fn) waits for text among the notices fn brought.
  const watchNotices = () =>
    page.evaluate(() => {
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
    await until(async () => (await notices()).slice(before).some((n) => n.includes(text)), limitMs);
  };

  await t.check("a project is made from a scan", async () => {
    await page.evaluate(() => (window.location.hash = "#/Navi/LayoutStart"));
    await page.getByTestId("start-online").click({ timeout: 15000 });
    await page.getByTestId("conn-port").locator(".ant-select").click();
    await page.locator(".ant-select-item-option", { hasText: pty }).first().click();
    await page.getByTestId("scan-start").click();
    await page.getByTestId("scan-done").waitFor({ timeout: 25000 });
    await page.locator(".scan-found tbody tr .ant-checkbox-checked").first().waitFor();
    await page.getByTestId("conn-enter").click();
    await modal(page, "伺服调试-在线模式").waitFor({ state: "hidden" });
    await page.evaluate(() => (window.location.hash = "#/test/frame-commands"));
    await page.getByTestId("fn-start").waitFor();
    await watchNotices();
  });

  await t.check("the direction is refused while enabled", async () => {
    const before = await get("607E:00");
    await told("请先取消使能后再改变方向", () => page.getByTestId("fn-direct").click());
    if ((await get("607E:00")) !== before) throw new Error("the direction changed while enabled");
  });

  await t.check("使能 disables an enabled drive", async () => {
    await told("取消使能成功", () => page.getByTestId("fn-start").click());
    if (((await get("6041:00")) & 0x7f) !== 0x31) throw new Error("the drive is not ready after disabling");
  });

  await t.check("with the drive disabled the direction toggles", async () => {
    const before = await get("607E:00");
    await page.getByTestId("fn-direct").click();
    await until(async () => (await get("607E:00")) === (before === 1 ? 0 : 1));
  });

  await t.check("使能 enables a ready drive", async () => {
    await told("使能成功", () => page.getByTestId("fn-start").click());
    if (((await get("6041:00")) & 0x7f) !== 0x37) throw new Error("the drive is not enabled");
  });

  await t.check("a restart writes the restart command and succeeds", async () => {
    await app.control({ cmd: "clear_log" });
    await told("重启成功", () => page.getByTestId("fn-restart").click());
    const log = (await app.control({ cmd: "log" })).log ?? [];
    if (!log.some((e) => e.kind === "write" && e.od === "2FFF:00")) throw new Error("no restart was written");
  });

  await t.check("a station change runs its steps and comes back at the new number", async () => {
    await page.getByTestId("open-station").click();
    const dlg = modal(page, "修改站号");
    await dlg.getByTestId("station-input").fill("1");
    await dlg.getByTestId("station-confirm").click();
    await dlg.getByTestId("station-error").filter({ hasText: "站号未改变" }).waitFor();
    await dlg.getByTestId("station-input").fill("127");
    await dlg.getByTestId("station-confirm").click();
    await dlg.getByTestId("station-error").filter({ hasText: "站号最大为126" }).waitFor();
    await dlg.getByTestId("station-input").fill("5");
    await dlg.getByTestId("station-confirm").click();
    await dlg.getByTestId("station-steps").getByText("修改站号成功").waitFor({ timeout: 30000 });
    const failed = await dlg.locator('[data-ok="false"]').count();
    if (failed) throw new Error(`${failed} step(s) failed`);
    const st = await app.control({ cmd: "status" });
    if (st.station !== 5) throw new Error(`drive status: ${JSON.stringify(st)}`);
    await dlg.getByRole("button", { name: "关闭" }).click();
  });

  await t.check("the serial number: a wrong factory password writes nothing", async () => {
    await app.control({ cmd: "clear_log" });
    await page.getByTestId("open-serial").click();
    const dlg = modal(page, "修改硬件序列号");
    await dlg.getByTestId("sn-password").fill(FACTORY);
    await dlg.getByTestId("sn-serial").fill("TD3A2R82406150019912");
    await dlg.getByTestId("sn-confirm").click();
    await dlg.getByTestId("sn-error").filter({ hasText: "序列号长度必须为18或24位" }).waitFor();
    await dlg.getByTestId("sn-password").fill("111111");
    await dlg.getByTestId("sn-serial").fill(NEW_SN);
    await dlg.getByTestId("sn-confirm").click();
    await dlg.getByTestId("sn-error").filter({ hasText: "厂家密码错误" }).waitFor();
    const log = (await app.control({ cmd: "log" })).log ?? [];
    if (log.some((e) => e.kind === "write")) throw new Error("something was written");
  });

  await t.check("the serial number: the drive refusing the first piece is told as a wrong password", async () => {
    // Every attempt, the program's retries too.
    await app.control({ cmd: "fault", kind: "abort", od: "3000:06", abort_code: 0x06010002, count: -1 });
    const dlg = modal(page, "修改硬件序列号");
    await dlg.getByTestId("sn-password").fill(FACTORY);
    await dlg.getByTestId("sn-confirm").click();
    await dlg.getByTestId("sn-error").filter({ hasText: /^密码错误$/ }).waitFor();
    await app.control({ cmd: "clear_faults" });
  });

  await t.check("the serial number changes and reads back after the restart", async () => {
    const dlg = modal(page, "修改硬件序列号");
    await told("修改成功", () => dlg.getByTestId("sn-confirm").click(), 60000);
    const sn = (await app.control({ cmd: "get", od: "2FF8:00" })).text;
    if (sn !== NEW_SN) throw new Error(`serial number ${sn}`);
  });

  await t.check("no file of the working folder holds the service password", async () => {
    const holders = filesUnder(join(work, "run")).filter((f) => readFileSync(f).includes(FACTORY));
    if (holders.length) throw new Error(`found in ${holders.join(", ")}`);
  });

  await t.check("cancelling the snapshot's reading saves nothing", async () => {
    // Slow replies keep the reading under way while it is cancelled.
    await app.control({ cmd: "delay", ms: 40, count: -1 });
    const saves = app.calls("PkgDPJ").length;
    const reads = app.calls("GetOdsVal").length;
    await page.getByTestId("fn-save").click();
    const dlg = modal(page, "储存当前所有参数?");
    await dlg.getByTestId("save-store").click();
    await dlg.getByTestId("save-progress").waitFor();
    await until(() => app.calls("GetOdsVal").length > reads);
    await dlg.getByTestId("save-cancel").click();
    await dlg.waitFor({ state: "hidden" });
    await app.control({ cmd: "clear_faults" });
    // Long enough for the slowed reading to have ended, had it gone on.
    await new Promise((r) => setTimeout(r, 3000));
    if (app.calls("PkgDPJ").length !== saves) throw new Error("a cancelled save packed the project");
  });

  await t.check("saving with a snapshot packs the values read", async () => {
    await page.getByTestId("fn-save").click();
    const dlg = modal(page, "储存当前所有参数?");
    await dlg.getByTestId("save-store").click();
    await until(() => app.calls("PkgDPJ").length > 0, 60000);
    const cfg = JSON.parse(app.calls("PkgDPJ").at(-1)[0]);
    if (!cfg.record_save_at) throw new Error("no record_save_at");
    const snap = Object.values(cfg.ivs_records ?? {})[0] ?? {};
    if (Object.keys(snap).length < 5) throw new Error(`snapshot of ${Object.keys(snap).length} values`);
  });

  await t.check("a drive other than the project's brings the mismatch dialog", async () => {
    await app.control({ cmd: "set", od: "2FF8:00", text: "TD3A2R8999999999999" });
    const dlg = modal(page, "连接失败");
    await dlg.getByTestId("mismatch-text").waitFor({ timeout: 20000 });
    await dlg.getByText("TD3A2R8999999999999").waitFor();
    // "取消" disconnects the drive.
    await dlg.getByTestId("mismatch-cancel").click();
    await dlg.waitFor({ state: "hidden" });
  });

  await t.check("expert mode: a wrong passphrase is refused, the right one remembered as a token", async () => {
    await page.getByTestId("open-expert").click();
    const dlg = modal(page, "专家模式");
    await dlg.getByTestId("expert-passphrase").fill("not it");
    await dlg.getByTestId("expert-confirm").click();
    await dlg.getByTestId("expert-error").filter({ hasText: "口令错误" }).waitFor();
    await dlg.getByTestId("expert-passphrase").fill(PASSPHRASE);
    await dlg.getByTestId("expert-confirm").click();
    await page.getByTestId("expert-state").filter({ hasText: "expert" }).waitFor();
    const stored = await page.evaluate(() => localStorage.getItem("pwd"));
    if (!stored || stored.includes(PASSPHRASE)) throw new Error(`stored: ${stored}`);
  });

  await t.check("expert mode after a reload switches on with the remembered token", async () => {
    await page.reload();
    await page.getByTestId("expert-state").filter({ hasText: "normal" }).waitFor({ timeout: 15000 });
    await page.getByTestId("open-expert").click();
    await page.getByTestId("expert-state").filter({ hasText: "expert" }).waitFor();
    if (await page.getByTestId("expert-passphrase").count()) throw new Error("the passphrase was asked again");
  });

  await t.check("no file of the working folder holds the passphrase or the password", async () => {
    const holders = filesUnder(join(work, "run")).filter((f) => {
      const text = readFileSync(f);
      return text.includes(PASSPHRASE) || text.includes(FACTORY);
    });
    if (holders.length) throw new Error(`found in ${holders.join(", ")}`);
  });

  await t.check("quitting without a project quits at once", async () => {
    await page.evaluate(() => (window.location.hash = "#/test/frame-commands"));
    await page.getByTestId("quit").click();
    await until(() => app.calls("QuitApp").length > 0);
    if (await page.locator(".ant-modal").filter({ hasText: "工程确认保存" }).count()) throw new Error("a dialog asked");
  });
} catch (err) {
  console.error(`frame commands browser test: ${err?.message ?? err}`);
} finally {
  await app?.stop();
}
process.exit(t.report() ? 0 : 1);
