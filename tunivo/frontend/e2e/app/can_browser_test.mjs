// Browser test of the CAN choices against the real program: the program
// binds the stand-in PCAN library (its path given as the library setting),
// whose simulated bus holds a classic drive at 500 kbit/s as station 5 and a
// CAN FD drive at 500 kbit/s nominal and 2 Mbit/s data as station 6. For
// classic CAN and for CAN FD the connection dialog's CAN kind lists the
// adapter's port, the scan searches the rate (or the rate pair) and the
// station and finds the drive, and the workspace of the project made from it
// shows values read from it over the bus.
// Prints "N passed, N failed"; exits 1 on any failure.
//
// node e2e/app/can_browser_test.mjs --program BIN --drivesim BIN --browser CHROMIUM --fakecan DIR
import { join } from "node:path";
import { checks, modal, parseArgs, startApp } from "./harness.mjs";

const opt = parseArgs(process.argv, ["program", "drivesim", "browser", "fakecan"]);
const t = checks(90000);
const MODEL = "TD3-2R8";
const LIST = "#/Navi/LayoutCfg/components/DatIXs";
const DRIVES = "5@500000,6@500000/2000000";

// One program per link kind, on the same bus; rates: what the form shows
// after the scan.
async function suite({ protocol, label, station, rates }) {
  let app;
  try {
    app = await startApp({
      ...opt,
      dialogs: [],
      env: () => ({
        TUNIVO_PCANBASIC_LIBRARY: join(opt.fakecan, "libpcanbasic.so"),
        TUNIVO_CONTROLCAN_LIBRARY: join(opt.fakecan, "libcontrolcan.so"),
        TUNIVO_FAKECAN_DRIVES: DRIVES,
        TUNIVO_TEST_USB_DEVICES: "PCAN-USB",
      }),
    });
    const { page } = app;
    const dialog = modal(page, "伺服调试-在线模式");
    await page.evaluate(() => (window.location.hash = "#/Navi/LayoutStart"));
    await page.getByTestId("start-online").waitFor({ timeout: 60000 });

    await t.check(`${label}: the CAN kind lists the adapter's port`, async () => {
      await page.getByTestId("start-online").click();
      await dialog.locator(".ant-select").first().click();
      await page.locator(".ant-select-item-option", { hasText: /^CAN$/ }).click();
      if (protocol === "pcanFD") {
        await dialog.locator(".ant-select").nth(1).click();
        await page.locator(".ant-select-item-option", { hasText: /^peakCAN_FD$/ }).click();
      }
      await page.getByTestId("conn-port").locator(".ant-select").click();
      await page.locator(".ant-select-item-option", { hasText: "USB0" }).first().click();
    });

    await t.check(`${label}: a scan with rate and station unknown finds the drive on the bus`, async () => {
      await page.getByTestId("scan-start").click();
      await page.getByTestId("scan-done").waitFor({ timeout: 80000 });
      await page.locator(".ant-progress-status-success").waitFor();
      const row = page.locator(".scan-found tbody tr", { hasText: MODEL }).first();
      await row.waitFor();
      await row.locator(".ant-checkbox-checked").waitFor();
      const cells = await row.locator("td").allTextContents();
      if (!cells.includes(String(station))) throw new Error(`the row is not station ${station}: ${cells.join(" | ")}`);
      const scans = app.calls("ScanDTXs");
      const last = scans[scans.length - 1] ?? [];
      if (!last.includes(protocol)) throw new Error(`the scan was not over ${protocol}: ${JSON.stringify(last)}`);
      // The form now shows the rates the search found.
      const shown = (await dialog.locator(".ant-select").allTextContents()).map((s) => s.trim());
      for (const r of rates) if (!shown.includes(r)) throw new Error(`the form does not show ${r}: ${shown.join(" | ")}`);
    });

    await t.check(`${label}: the workspace shows values read over the bus`, async () => {
      await page.getByTestId("conn-enter").click();
      await dialog.waitFor({ state: "hidden" });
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
    await t.check(`${label}: setup`, async () => {
      throw err;
    });
  } finally {
    await app?.stop();
  }
}

// The classic form starts at 500 kbit/s already; the CAN FD one at 1 and 5 Mbit/s.
await suite({ protocol: "PCAN", label: "CAN", station: 5, rates: [] });
await suite({ protocol: "pcanFD", label: "CAN FD", station: 6, rates: ["500 KBit/s", "2 MBit/s"] });
process.exit(t.report() ? 0 : 1);
