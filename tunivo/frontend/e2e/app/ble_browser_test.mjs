// Browser test of the connection dialog's Bluetooth panel against the real
// program: the program finds the Bluetooth service on a private bus, where
// a BlueZ stand-in advertises a simulated drive and a drive that refuses
// connections. The panel's scan lists the one as found and the other as
// failed, the found drive is chosen, and the workspace shows values read
// from it over the Bluetooth link.
// Prints "N passed, N failed"; exits 1 on any failure.
//
// node e2e/app/ble_browser_test.mjs --program BIN --drivesim BIN --browser CHROMIUM --mock RUN_MOCK_PY
import { checks, modal, parseArgs, startApp, startBluez } from "./harness.mjs";

const opt = parseArgs(process.argv, ["program", "drivesim", "browser", "mock"]);
const t = checks(90000);
const MODEL = "TD3-2R8";
const LIST = "#/Navi/LayoutCfg/components/DatIXs";

let app;
const mock = startBluez(opt.mock, opt.drivesim);
try {
  const { bus } = await mock.first;
  for (const cmd of [
    { cmd: "add_drive", address: "D1:00:00:00:00:01", name: "TD3-BLE", rssi: -48, line: "sim" },
    { cmd: "add_drive", address: "D1:00:00:00:00:02", name: "far-away", rssi: -90, line: "refuse" },
  ]) {
    const a = await mock.control(cmd);
    if (!a.ok) throw new Error(`stand-in: ${a.error}`);
  }
  app = await startApp({ ...opt, dialogs: [], env: () => ({ DBUS_SYSTEM_BUS_ADDRESS: bus }) });
  const { page } = app;
  await page.evaluate(() => (window.location.hash = "#/Navi/LayoutStart"));
  await page.getByTestId("start-online").waitFor({ timeout: 60000 });

  await t.check("the Bluetooth kind shows the scan panel instead of the station settings", async () => {
    await page.getByTestId("start-online").click();
    const dialog = modal(page, "伺服调试-在线模式");
    await dialog.locator(".ant-select").first().click();
    await page.locator(".ant-select-item-option", { hasText: /^蓝牙$/ }).click();
    await page.getByTestId("ble-panel").waitFor();
    if (await page.getByTestId("scan-start").count()) throw new Error("the serial scan button still shows");
  });

  await t.check("the scan lists the drive as found and the refusing one as failed", async () => {
    await page.getByTestId("ble-scan-start").click();
    await page.locator(".ble-found tbody tr", { hasText: MODEL }).first().waitFor({ timeout: 60000 });
    const failed = page.locator(".ble-failed tbody tr", { hasText: "D1:00:00:00:00:02" }).first();
    await failed.waitFor({ timeout: 60000 });
    const reason = await failed.textContent();
    if (!reason.includes("蓝牙通讯失败")) throw new Error(`failure row: ${reason}`);
    if (!app.calls("ScanBlueDevices").length) throw new Error("ScanBlueDevices was not called");
  });

  await t.check("the chosen drive opens a project whose workspace reads over Bluetooth", async () => {
    await page.getByTestId("ble-scan-stop").click();
    await page.locator(".ble-found tbody tr", { hasText: MODEL }).first().locator(".ant-radio-input").check();
    await page.getByTestId("conn-enter").click();
    await modal(page, "伺服调试-在线模式").waitFor({ state: "hidden" });
    const news = app.calls("NewDPJ");
    const conn = news[news.length - 1]?.[0]?.conn ?? {};
    if (conn.conn_type !== "bluetooth" || conn.ble_addr !== "D1:00:00:00:00:01")
      throw new Error(`the project's connection: ${JSON.stringify(conn)}`);
    await page.evaluate((h) => (window.location.hash = h), LIST);
    await page.locator(".ix-row").first().waitFor({ timeout: 30000 });
    const end = Date.now() + 30000;
    for (;;) {
      const values = await page.locator(".ix-row .ix-current").allTextContents();
      if (values.some((v) => /\d/.test(v))) break;
      if (Date.now() > end) throw new Error("no row shows a value read from the drive");
      await new Promise((r) => setTimeout(r, 200));
    }
    if (!app.calls("StopScanBlueDevices").length) throw new Error("leaving the panel did not stop the scan");
  });
} catch (err) {
  console.error(`setup failed: ${err?.message ?? err}`);
} finally {
  await app?.stop();
  await mock.stop();
}
process.exit(t.report() ? 0 : 1);
