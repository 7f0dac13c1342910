// Browser test of the CAN choices against the real program: the program
// binds the stand-in PCAN library (its path given as the library setting),
// whose simulated bus holds a drive at 500 kbit/s and station 5. The
// connection dialog's CAN kind lists the adapter's port, the scan searches
// the bit rate and the station and finds the drive, and the workspace shows
// values read from it over the bus.
// Prints "N passed, N failed"; exits 1 on any failure.
//
// node e2e/app/can_browser_test.mjs --program BIN --drivesim BIN --browser CHROMIUM --fakecan DIR
import { join } from "node:path";
import { checks, modal, parseArgs, startApp } from "./harness.mjs";

const opt = parseArgs(process.argv, ["program", "drivesim", "browser", "fakecan"]);
const t = checks(90000);
const MODEL = "TD3-2R8";
const LIST = "#/Navi/LayoutCfg/components/DatIXs";

let app;
try {
  app = await startApp({
    ...opt,
    dialogs: [],
    env: () => ({
      TUNIVO_PCANBASIC_LIBRARY: join(opt.fakecan, "libpcanbasic.so"),
      TUNIVO_CONTROLCAN_LIBRARY: join(opt.fakecan, "libcontrolcan.so"),
      TUNIVO_FAKECAN_DRIVES: "5@500000",
      TUNIVO_TEST_USB_DEVICES: "PCAN-USB",
    }),
  });
  const { page } = app;
  await page.evaluate(() => (window.location.hash = "#/Navi/LayoutStart"));
  await page.getByTestId("start-online").waitFor({ timeout: 60000 });

  await t.check("the CAN kind lists the adapter's port", async () => {
    await page.getByTestId("start-online").click();
    const dialog = modal(page, "伺服调试-在线模式");
    await dialog.locator(".ant-select").first().click();
    await page.locator(".ant-select-item-option", { hasText: /^CAN$/ }).click();
    await page.getByTestId("conn-port").locator(".ant-select").click();
    await page.locator(".ant-select-item-option", { hasText: "USB0" }).first().click();
  });

  await t.check("a scan with rate and station unknown finds the drive on the bus", async () => {
    await page.getByTestId("scan-start").click();
    await page.getByTestId("scan-done").waitFor({ timeout: 80000 });
    await page.locator(".ant-progress-status-success").waitFor();
    const row = page.locator(".scan-found tbody tr", { hasText: MODEL }).first();
    await row.waitFor();
    await row.locator(".ant-checkbox-checked").waitFor();
    const scans = app.calls("ScanDTXs");
    const last = scans[scans.length - 1] ?? [];
    if (!last.includes("PCAN")) throw new Error(`the scan was not over PCAN: ${JSON.stringify(last)}`);
  });

  await t.check("the workspace shows values read over the bus", async () => {
    await page.getByTestId("conn-enter").click();
    await modal(page, "伺服调试-在线模式").waitFor({ state: "hidden" });
    await page.evaluate((h) => (window.location.hash = h), LIST);
    await page.locator(".ix-row").first().waitFor({ timeout: 30000 });
    const end = Date.now() + 30000;
    for (;;) {
      const values = await page.locator(".ix-row .ix-current").allTextContents();
      if (values.some((v) => /\d/.test(v))) break;
      if (Date.now() > end) throw new Error("no row shows a value read from the drive");
      await new Promise((r) => setTimeout(r, 200));
    }
  });
} catch (err) {
  console.error(`setup failed: ${err?.message ?? err}`);
} finally {
  await app?.stop();
}
process.exit(t.report() ? 0 : 1);
