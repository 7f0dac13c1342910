// Browser test of the firmware download dialog over Bluetooth LE against the
// real program: the program finds the Bluetooth service on a private bus,
// where a BlueZ stand-in advertises a simulated drive. The dialog's
// Bluetooth kind has no port or station settings, asks for a drive before a
// download, lists the drive its own scan found, and downloads the file over
// the chosen drive's address; the drive's new version is shown.
// Prints "N passed, N failed"; exits 1 on any failure.
//
// node e2e/app/firmware_ble_browser_test.mjs --program BIN --drivesim BIN --browser CHROMIUM --mock RUN_MOCK_PY
import { checks, downloadWhole, firmwareFile, parseArgs, startApp, startBluez } from "./harness.mjs";

const opt = parseArgs(process.argv, ["program", "drivesim", "browser", "mock"]);
const t = checks(90000);
const ADDR = "D1:00:00:00:00:01";

let app;
const mock = startBluez(opt.mock, opt.drivesim);
try {
  const { bus } = await mock.first;
  const added = await mock.control({
    cmd: "add_drive",
    address: ADDR,
    name: "TD3-BLE",
    rssi: -48,
    line: "sim",
    args: ["--boot-ms", "50"],
  });
  if (!added.ok) throw new Error(`stand-in: ${added.error}`);
  const sim = await mock.control({ cmd: "sim", address: ADDR, control: { cmd: "boot_loader", new_version: "1.12.0.7" } });
  if (!sim.ok) throw new Error(`stand-in drive: ${JSON.stringify(sim)}`);
  app = await startApp({
    ...opt,
    dialogs: (work) => [firmwareFile(work, 2)],
    env: () => ({ DBUS_SYSTEM_BUS_ADDRESS: bus }),
  });
  const { page } = app;
  await page.evaluate(() => (window.location.hash = "#/Navi/NaviFns/components/FirmwareBrush"));
  const dialog = page.getByTestId("firmware-dialog");
  const row = dialog.locator("tbody tr", { hasText: ADDR });

  await t.check("the Bluetooth kind has no port or station settings and asks for a drive", async () => {
    await page.getByTestId("firmware-choose").click({ timeout: 30000 });
    await page.getByTestId("firmware-id").filter({ hasText: "TNV-S1" }).waitFor({ timeout: 20000 });
    await page.getByTestId("firmware-type").locator(".ant-select").click();
    await page.locator(".ant-select-item-option", { hasText: /^蓝牙$/ }).click();
    await page.getByTestId("firmware-port").waitFor({ state: "detached" });
    await page.getByTestId("firmware-stations").waitFor({ state: "detached" });
    await page.getByTestId("firmware-download").click();
    await page.locator(".ant-notification-notice", { hasText: "请选择蓝牙设备" }).waitFor({ timeout: 5000 });
    if (app.calls("Brush").length) throw new Error("a download started without a drive");
  });

  await t.check("the dialog's own scan lists the drive with its module", async () => {
    await page.getByTestId("firmware-scan").click();
    await row.filter({ hasText: "TD3-2R8" }).waitFor({ timeout: 60000 });
    await page.getByTestId("firmware-scan").click();
    await page.getByTestId("firmware-scan-done").waitFor({ timeout: 10000 });
    if (!app.calls("ScanBlueDevices").length) throw new Error("ScanBlueDevices was not called");
    if (!app.calls("StopScanBlueDevices").length) throw new Error("stopping did not stop the scan");
    if (app.calls("ScanBrushDTXs").length) throw new Error("a serial search ran");
  });

  await t.check("the chosen drive downloads over its address and shows its new version", async () => {
    await row.locator(".ant-radio-input").check();
    await downloadWhole(page, "1.12.0.7", { scope: row, limitMs: 80000 });
    const calls = app.calls("Brush");
    if (calls.length !== 1) throw new Error(`Brush called ${calls.length} times`);
    const [conn, , mcNo, id] = calls[0];
    if (conn.conn_type !== "bluetooth" || conn.ble_addr !== ADDR || id !== "TNV-S1" || !(mcNo === -1 || (mcNo > 0 && mcNo < 127)))
      throw new Error(`Brush got ${JSON.stringify(calls[0])}`);
  });
} catch (err) {
  console.error(`firmware Bluetooth browser test: ${err?.message ?? err}`);
} finally {
  await app?.stop();
  await mock.stop();
}
process.exit(t.report() ? 0 : 1);
