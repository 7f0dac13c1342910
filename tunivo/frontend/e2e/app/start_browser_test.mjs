// Browser test of the start page's road against the real program and the
// simulated drive: a scan, after the driver-repair check of its port, finds
// the drive as it starts, with its DAT and ticked (a model no DAT is mapped
// to, or whose user code has none, only after a warning); the project is
// saved through the file dialog (a cancelled save-as tells no success), saves again after a page reload, shows in the
// recent list, closes and opens again from the list; with the drive's cable
// pulled it opens through the reconnect dialog without its drives. A second
// run is given the saved package on its command line and opens it once, also
// across a page reload.
// Prints "N passed, N failed"; exits 1 on any failure.
//
// node e2e/app/start_browser_test.mjs --program BIN --drivesim BIN --browser CHROMIUM
import { copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { checks, modal, parseArgs, startApp, until } from "./harness.mjs";

const opt = parseArgs(process.argv, ["program", "drivesim", "browser"]);
const SAVED_NAME = "e2e_project";
// The simulated drive's own model, which the shipped master sheet maps to a
// DAT, and its motor code.
const MODEL = "TD3-2R8";
const MODEL_DAT = "1.12.0.2";
const MOTOR = "V0";

const t = checks(60000);
const keep = mkdtempSync(join(tmpdir(), "tunivo-e2e-keep-"));
const kept = join(keep, `${SAVED_NAME}.tnprj`);

// Waits for a condition of the test's own side (the call record), bounded.
// Whether the call record has a ListDPJ after its last PkgDPJ.
function listedAfterLastSave(work) {
  const names = readFileSync(join(work, "record.jsonl"), "utf8")
    .split("\n")
    .filter(Boolean)
    .map((l) => JSON.parse(l).call);
  return names.lastIndexOf("ListDPJ") > names.lastIndexOf("PkgDPJ");
}

const activeRow = (page) => page.locator(".start-recent tbody tr", { has: page.getByTestId("record-active") });

let app;
try {
  app = await startApp({
    ...opt,
    // Where the project is saved; then a save-as that is cancelled.
    dialogs: (work) => [join(work, "projects", `${SAVED_NAME}.tnprj`), ""],
  });
  const { page, pty, work } = app;
  const saved = join(work, "projects", `${SAVED_NAME}.tnprj`);
  await page.evaluate(() => (window.location.hash = "#/Navi/LayoutStart"));
  await page.getByTestId("start-online").waitFor({ timeout: 15000 });
  const enter = page.getByTestId("conn-enter");

  await t.check("a scan finds the drive as it starts, with its DAT chosen and its row ticked", async () => {
    await page.getByTestId("start-online").click();
    await page.getByTestId("conn-port").locator(".ant-select").click();
    await page.locator(".ant-select-item-option", { hasText: pty }).first().click();
    await page.getByTestId("scan-start").click();
    await page.getByTestId("scan-done").waitFor({ timeout: 25000 });
    await page.locator(".ant-progress-status-success").waitFor();
    const row = page.locator(".scan-found tbody tr", { hasText: MODEL }).first();
    await row.locator(".dat-select", { hasText: MODEL_DAT }).waitFor();
    await row.locator(".ant-checkbox-checked").waitFor();
    await row.locator("td", { hasText: new RegExp(`^${MOTOR}$`) }).waitFor();
    if (await enter.isDisabled()) throw new Error('"进入配置" is disabled with a ticked row');
    // The driver-repair check asked about the chosen port before the scan,
    // and its empty answer (no adapter to repair) let the scan go on.
    const calls = readFileSync(join(work, "record.jsonl"), "utf8")
      .split("\n")
      .filter(Boolean)
      .map((l) => JSON.parse(l));
    const check = calls.findIndex((c) => c.call === "GetRM517K28DriverCOM");
    const scan = calls.findIndex((c) => c.call === "ScanDTXs");
    if (check < 0 || check > scan || calls[check].args[0] !== pty)
      throw new Error(`the repair check was not asked about ${pty} before the scan`);
  });

  await t.check("a model no DAT is mapped to gets none and no tick", async () => {
    await app.control({ cmd: "set", od: "1008:00", text: "XY9-1R0" });
    await page.getByTestId("scan-start").click();
    const row = page.locator(".scan-found tbody tr", { hasText: "XY9-1R0" }).first();
    await row.getByTestId("dat-unsupported").waitFor({ timeout: 25000 });
    if (await row.locator(".dat-select").count()) throw new Error("a DAT was chosen for an unmapped model");
    if (await row.locator(".ant-checkbox-checked").count()) throw new Error("a row without a DAT is ticked");
    if (!(await enter.isDisabled())) throw new Error('"进入配置" is enabled without a ticked row');
    await app.control({ cmd: "set", od: "1008:00", text: MODEL });
  });

  await t.check("a model with a user code no DAT has is not supported until the user insists", async () => {
    await app.control({ cmd: "set", od: "1008:00", text: `${MODEL}-7` });
    await page.getByTestId("scan-start").click();
    const row = page.locator(".scan-found tbody tr", { hasText: `${MODEL}-7` }).first();
    await row.getByTestId("dat-unsupported").click({ timeout: 25000 });
    if (await row.locator(".ant-checkbox-checked").count()) throw new Error("a row without a DAT is chosen");
    const warn = modal(page, "警告");
    await warn.filter({ hasText: "上位机暂不支持此型号，请联系技术支持确认。错误的配置文件可能会导致使用异常。" }).waitFor();
    await warn.locator(".ant-btn-primary", { hasText: "仍要继续" }).click();
    await page.locator(".ant-select-item-option", { hasText: MODEL_DAT }).click();
    await row.locator(".dat-select", { hasText: MODEL_DAT }).waitFor();
    // The row has its first DAT now, so it is ticked like a row found with one.
    await row.locator(".ant-checkbox-checked").waitFor();
  });

  await t.check("entering the workspace makes an unsaved project", async () => {
    await page.getByTestId("conn-enter").click();
    await modal(page, "伺服调试-在线模式").waitFor({ state: "hidden" });
    await activeRow(page).filter({ hasText: "未命名工程" }).waitFor();
    await page.getByText("提示: 你尚未保存工程,请及时保存工程,否则关闭系统后所有配置将丢失").waitFor();
  });

  // Every notice the page shows, from here until the page is loaded again.
  const notices = () => page.evaluate(() => window.__notices ?? []);
  // Each notice element once, however often its frame is moved.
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
  const notice = (text) => page.locator(".ant-notification-notice", { hasText: text });

  await t.check("saving writes the package and lists it", async () => {
    await page.getByTestId("record-save").click();
    await activeRow(page).filter({ hasText: `${SAVED_NAME}.tnprj` }).waitFor();
    if (!existsSync(saved)) throw new Error(`no package at ${saved}`);
    copyFileSync(saved, kept);
  });

  await t.check("a cancelled save-as tells no success", async () => {
    await notice("操作成功").first().waitFor({ state: "detached", timeout: 10000 });
    await watchNotices();
    // The save-as is answered once the page read the list after it.
    const saves = app.calls("PkgDPJ").length;
    await activeRow(page).getByText("另存为").click();
    await until(() => app.calls("PkgDPJ").length > saves && listedAfterLastSave(work));
    // A save that does write tells its success after the cancelled one.
    await page.getByTestId("record-save").click();
    await notice("操作成功").first().waitFor();
    const seen = await notices();
    if (seen.filter((n) => n.includes("操作成功")).length !== 1) throw new Error(`notices: ${JSON.stringify(seen)}`);
  });

  await t.check("after a page reload the open project saves again", async () => {
    await notice("操作成功").first().waitFor({ state: "detached", timeout: 10000 });
    await page.reload();
    await activeRow(page).filter({ hasText: SAVED_NAME }).waitFor({ timeout: 15000 });
    await watchNotices();
    await page.getByTestId("record-save").click();
    await notice("操作成功").first().waitFor();
    if ((await notices()).some((n) => n.includes("配置为空"))) throw new Error("the configuration was empty");
    const last = app.calls("PkgDPJ").at(-1);
    if (!JSON.parse(last[0]).dtxs?.some((d) => d.dat === MODEL_DAT)) throw new Error(`saved: ${last[0]}`);
  });

  const closeActive = async () => {
    await activeRow(page).locator(".ant-tag-close-icon").click();
    const ask = modal(page, "工程确认保存");
    await ask.filter({ hasText: `是否保存当前【${SAVED_NAME}】工程?` }).waitFor();
    await ask.getByTestId("close-direct").click();
    await activeRow(page).waitFor({ state: "detached" });
  };

  await t.check("closing leaves the project in the list, and it opens from there", async () => {
    await closeActive();
    const row = page.locator(".start-recent tbody tr", { hasText: SAVED_NAME });
    await row.getByTestId("record-open").click();
    await activeRow(page).filter({ hasText: SAVED_NAME }).waitFor({ timeout: 20000 });
  });

  await t.check("with the cable pulled the project opens without its drive", async () => {
    await closeActive();
    await app.control({ cmd: "pull" });
    await page.locator(".start-recent tbody tr", { hasText: SAVED_NAME }).getByTestId("record-open").click();
    const ask = modal(page, "连接失败");
    await ask.filter({ hasText: "未找到设备" }).waitFor({ timeout: 25000 });
    await ask.getByTestId("reconnect-action").filter({ hasText: "继续打开" }).click();
    await ask.waitFor({ state: "hidden" });
    await activeRow(page).filter({ hasText: SAVED_NAME }).waitFor();
    await app.control({ cmd: "plug" });
  });
} catch (err) {
  console.error(`start browser test: ${err?.message ?? err}`);
} finally {
  // The saved package names this drive's line: the drive stays, silent,
  // until the second run is over, so no other test's drive takes its name.
  await app?.control({ cmd: "pull" }).catch(() => undefined);
  await app?.stop({ keepSim: true });
}
const first = app;

// The saved package given on the command line, with no drive answering (a
// new line may even take the old one's name): it opens on the window's first
// page through the reconnect dialog, once, even when the page is shown again. The dialog's connection
// settings are those of an open project; leaving them returns to it.
app = undefined;
try {
  if (!existsSync(kept)) throw new Error("no saved package from the first run");
  app = await startApp({
    ...opt,
    args: [kept],
    beforeOpen: async (h) => {
      await h.control({ cmd: "pull" });
    },
  });
  const { page } = app;

  // The window opens on the frame's start page, where the package opens.
  await t.check("a package on the command line opens once", async () => {
    const ask = modal(page, "连接失败");
    // The program gives up on the pulled drive first, which takes a while on a loaded machine.
    await ask.getByTestId("reconnect-config").click({ timeout: 50000 });
    const edit = modal(page, "伺服调试-配置修改");
    await edit.getByTestId("conn-enter").filter({ hasText: /确\s?定/ }).waitFor();
    await edit.locator(".ant-modal-close").click();
    await ask.getByTestId("reconnect-action").filter({ hasText: "继续打开" }).click();
    await ask.waitFor({ state: "hidden" });
    // It opened on the workspace; the start page shown again lists it.
    await page.getByTestId("workspace").waitFor();
    await page.getByTestId("menu-st").click();
    await activeRow(page).filter({ hasText: SAVED_NAME }).waitFor();
    await page.getByTestId("menu-cfg").click();
    await page.getByTestId("workspace").waitFor();
    await page.getByTestId("menu-st").click();
    await activeRow(page).filter({ hasText: SAVED_NAME }).waitFor();
    // A reload starts the page again; the project it names is the open one.
    await page.reload();
    await activeRow(page).filter({ hasText: SAVED_NAME }).waitFor({ timeout: 15000 });
    // By the time the connection dialog asks for its ports, a second opening
    // would long have been asked for.
    const listed = app.calls("ListCOMs").length;
    await page.getByTestId("start-online").click();
    await until(() => app.calls("ListCOMs").length > listed);
    if (await modal(page, "打开失败").count()) throw new Error("the open project was opened again");
    const calls = app.calls("OpenNewDPJ");
    if (calls.length !== 1 || calls[0][0] !== kept) throw new Error(`OpenNewDPJ calls: ${JSON.stringify(calls)}`);
  });
} catch (err) {
  console.error(`start browser test, command line: ${err?.message ?? err}`);
} finally {
  await app?.stop();
  await first?.stopSim();
  rmSync(keep, { recursive: true, force: true });
}
process.exit(t.report() ? 0 : 1);
