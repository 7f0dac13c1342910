// Browser test of the start page against the real program, without a drive:
// a file named on the command line that is no package fails to open with the
// program's reason; an offline project is made from the series sheet, with
// the station numbers of its device list checked; its workspace refuses to
// move a motor it has no link to.
// Prints "N passed, N failed"; exits 1 on any failure.
//
// node e2e/app/offline_browser_test.mjs --program BIN --drivesim BIN --browser CHROMIUM
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { checks, modal, parseArgs, startApp } from "./harness.mjs";

const opt = parseArgs(process.argv, ["program", "drivesim", "browser"]);
const t = checks();

let app;
try {
  app = await startApp({
    ...opt,
    args: (work) => {
      writeFileSync(join(work, "notes.txt"), "not a project\n");
      return [join(work, "notes.txt")];
    },
  });
  const { page } = app;
  await page.evaluate(() => (window.location.hash = "#/Navi/LayoutStart"));

  await t.check("a file that is no package fails to open with the reason", async () => {
    const failed = modal(page, "打开失败");
    await failed.filter({ hasText: "非.tnprj工程文件" }).waitFor({ timeout: 20000 });
    await failed.locator(".ant-btn").click();
    await failed.waitFor({ state: "hidden" });
  });

  const dialog = modal(page, "伺服调试-离线模式");
  const rows = dialog.locator(".offline-list tbody tr.ant-table-row");
  const station = (i) => rows.nth(i).locator("input.ant-input-number-input");
  const setStation = async (i, text) => {
    await station(i).fill(text);
    await station(i).blur();
  };

  await t.check("added devices take the next station numbers and the model's DAT", async () => {
    await page.getByTestId("start-offline").click();
    await dialog.getByTestId("offline-add").click({ timeout: 15000 });
    await dialog.getByTestId("offline-add").click();
    await rows.nth(1).waitFor();
    const got = [await station(0).inputValue(), await station(1).inputValue()];
    if (got.join() !== "1,2") throw new Error(`stations ${got}`);
    await rows.nth(0).locator(".dat-select", { hasText: "1.12.0.2" }).waitFor();
  });

  await t.check("station numbers are checked in place", async () => {
    const cases = [
      ["1", "站号重复"],
      ["0", "站号范围为1-255"],
      ["256", "站号范围为1-255"],
      ["", "站号不能为空"],
    ];
    for (const [text, error] of cases) {
      await setStation(1, text);
      await rows.nth(1).getByText(error).waitFor();
    }
    await setStation(1, "255");
    await dialog.locator(".ant-typography-danger").first().waitFor({ state: "detached" });
  });

  await t.check("entering the workspace makes a project of the chosen device, with no connection", async () => {
    await dialog.getByTestId("offline-enter").click();
    await dialog.waitFor({ state: "hidden" });
    await page.locator(".start-recent tbody tr", { has: page.getByTestId("record-active") }).waitFor();
    const [[cfg]] = app.calls("NewDPJ");
    if (cfg.conn !== null || cfg.simulated_devices?.[0]?.name !== cfg.dtxs?.[0]?.name)
      throw new Error(`NewDPJ got ${JSON.stringify(cfg)}`);
  });

  await t.check("an offline project refuses a trial run before anything is written", async () => {
    await page.evaluate(() => (window.location.hash = "#/Navi"));
    await page.getByTestId("workspace").waitFor();
    await page.getByTestId("func-try_p").click();
    await page.getByTestId("risk-confirm").click();
    await page.getByTestId("try-run").click();
    await page.locator(".ant-notification-notice", { hasText: "连接失败" }).waitFor();
    if (app.calls("WriteODVal").length) throw new Error("a write was sent");
  });
} catch (err) {
  console.error(`offline browser test: ${err?.message ?? err}`);
} finally {
  await app?.stop();
}
process.exit(t.report() ? 0 : 1);
