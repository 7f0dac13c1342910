// Browser test of the firmware download dialog over classic CAN: the program
// binds the stand-in PCAN library, whose simulated bus holds a drive at
// 250 kbit/s and station 5. The dialog's CAN kind searches the rate and the
// station, a download abandoned while it writes ends as failed, and the same
// file then downloads whole and the drive's new version is shown.
// Prints "N passed, N failed"; exits 1 on any failure.
//
// node e2e/app/firmware_can_browser_test.mjs --program BIN --drivesim BIN --browser CHROMIUM --fakecan DIR
import { join } from "node:path";
import { checks, firmwareFile, modal, parseArgs, startApp, until } from "./harness.mjs";

const opt = parseArgs(process.argv, ["program", "drivesim", "browser", "fakecan"]);
const t = checks(90000);

// Enough segments that the abort lands while they go, even on a loaded machine.
const BLOCKS = 12;

let app;
try {
  app = await startApp({
    ...opt,
    dialogs: (work) => [firmwareFile(work, BLOCKS)],
    env: () => ({
      TUNIVO_PCANBASIC_LIBRARY: join(opt.fakecan, "libpcanbasic.so"),
      TUNIVO_CONTROLCAN_LIBRARY: join(opt.fakecan, "libcontrolcan.so"),
      TUNIVO_FAKECAN_DRIVES: "5@250000",
      TUNIVO_TEST_USB_DEVICES: "PCAN-USB",
    }),
  });
  const { page } = app;
  await page.evaluate(() => (window.location.hash = "#/Navi/NaviFns/components/FirmwareBrush"));
  const dialog = page.getByTestId("firmware-dialog");
  const state = page.getByTestId("firmware-dev-state");

  await t.check("the chosen file shows its firmware id", async () => {
    await page.getByTestId("firmware-choose").click({ timeout: 30000 });
    await page.getByTestId("firmware-id").filter({ hasText: "TNV-S1" }).waitFor({ timeout: 20000 });
  });

  await t.check("the CAN kind searches the rate and the station and finds the drive", async () => {
    await page.getByTestId("firmware-type").locator(".ant-select").click();
    await page.locator(".ant-select-item-option", { hasText: /^CAN$/ }).click();
    await page.getByTestId("firmware-protocol").waitFor();
    const fd = await page.getByTestId("firmware-protocol").innerText();
    if (!/peak/i.test(fd)) throw new Error(`protocol shown: ${fd}`);
    await page.getByTestId("firmware-port").locator(".ant-select").click();
    await page.locator(".ant-select-item-option", { hasText: "USB0" }).first().click();
    await page.getByTestId("firmware-scan").click();
    await page.getByTestId("firmware-scan-done").waitFor({ timeout: 80000 });
    await dialog.locator("tbody tr", { hasText: "TD3-2R8" }).waitFor({ timeout: 5000 });
    const scans = app.calls("ScanBrushDTXs");
    const last = scans[scans.length - 1] ?? [];
    if (last[0] !== "CAN" || last[1] !== "PCAN") throw new Error(`the search was ${JSON.stringify(last)}`);
  });

  await t.check("a download abandoned while it writes ends as failed", async () => {
    await page.getByTestId("firmware-download").click();
    await until(async () => /\b([1-9]\d?)%/.test(await page.getByTestId("firmware-progress").innerText()));
    await page.getByTestId("firmware-abort").click();
    await page.locator(".ant-modal-confirm .ant-btn-primary").click();
    await state.filter({ hasText: "失败" }).waitFor({ timeout: 30000 });
    await page.getByTestId("firmware-error").filter({ hasText: "NG_CANCEL" }).waitFor({ timeout: 5000 });
  });

  await t.check("the same file downloads again and the new version is shown", async () => {
    await page.getByTestId("firmware-download").click();
    const done = modal(page, "固件下载成功");
    await done.waitFor({ timeout: 60000 });
    await done.getByTestId("firmware-done-ok").click();
    await state.filter({ hasText: "已完成" }).waitFor({ timeout: 5000 });
    await page.getByTestId("firmware-dev-version").filter({ hasText: "1.12.0.3" }).waitFor({ timeout: 5000 });
    const calls = app.calls("Brush");
    if (calls.length !== 2) throw new Error(`Brush called ${calls.length} times`);
    const [conn, , mcNo, id] = calls[1];
    if (conn.conn_type !== "CAN" || conn.conn_protocol !== "PCAN" || conn.baud_rate !== 250000 || mcNo !== 5 || id !== "TNV-S1")
      throw new Error(`Brush got ${JSON.stringify(calls[1])}`);
  });
} catch (err) {
  console.error(`firmware CAN browser test: ${err?.message ?? err}`);
} finally {
  await app?.stop();
}
process.exit(t.report() ? 0 : 1);
