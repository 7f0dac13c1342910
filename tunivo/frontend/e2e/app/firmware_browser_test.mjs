// Browser test of the firmware download dialog against the real program and
// the simulated drive: the file chosen through the program's scripted
// dialog, the search for the drive, a download abandoned while it writes,
// the same file downloaded again with the drive's new version shown, and
// with a project connected the dialog working on the project's drive.
// Prints "N passed, N failed"; exits 1 on any failure.
//
// node e2e/app/firmware_browser_test.mjs --program BIN --drivesim BIN --browser CHROMIUM
import { abortWhileWriting, checks, downloadWhole, firmwareFile, modal, parseArgs, startApp } from "./harness.mjs";

const opt = parseArgs(process.argv, ["program", "drivesim", "browser"]);
const t = checks(90000);

const BLOCKS = 40;

let app;
try {
  app = await startApp({
    ...opt,
    drivesimArgs: ["--boot-ms", "100"],
    dialogs: (work) => {
      const path = firmwareFile(work, BLOCKS);
      return [path, path];
    },
  });
  const { page, pty } = app;
  await page.evaluate(() => (window.location.hash = "#/Navi/NaviFns/components/FirmwareBrush"));
  const dialog = page.getByTestId("firmware-dialog");

  await t.check("the chosen file shows its firmware id", async () => {
    await page.getByTestId("firmware-choose").click({ timeout: 30000 });
    await page.getByTestId("firmware-id").filter({ hasText: "TNV-S1" }).waitFor({ timeout: 20000 });
  });

  await t.check("the search finds the drive on the chosen port", async () => {
    await page.getByTestId("firmware-port").locator(".ant-select").click();
    await page.locator(".ant-select-item-option", { hasText: pty }).first().click();
    await page.getByTestId("firmware-scan").click();
    await page.getByTestId("firmware-scan-done").waitFor({ timeout: 60000 });
    await dialog.locator("tbody tr", { hasText: "TD3-2R8" }).waitFor({ timeout: 5000 });
  });

  await t.check("a download abandoned while it writes ends as failed", async () => {
    // Slow blocks, so the abort lands while the firmware is written, yet far
    // enough within the program's read time-out that a loaded machine does
    // not fail the download on its own.
    const r = await app.control({ cmd: "boot_loader", block_ms: 80 });
    if (!r.ok) throw new Error(JSON.stringify(r));
    const shown = await abortWhileWriting(page);
    if (!shown.includes("NG_CANCEL")) throw new Error(`the error shown is ${shown}`);
    const st = await app.control({ cmd: "boot_loader_status" });
    if (!st.bootloader) throw new Error("the drive left its boot loader after the abort");
  });

  await t.check("the same file downloads again and the new version is shown", async () => {
    const r = await app.control({ cmd: "boot_loader", block_ms: 0, new_version: "1.12.0.9" });
    if (!r.ok) throw new Error(JSON.stringify(r));
    await downloadWhole(page, "1.12.0.9");
    const calls = app.calls("Brush");
    if (calls.length !== 2) throw new Error(`Brush called ${calls.length} times`);
    const [, , mcNo, id, path, crc] = calls[1];
    if (mcNo !== 1 || id !== "TNV-S1" || !path.endsWith("main.velor") || crc !== 0x1a2b3c4d)
      throw new Error(`Brush got ${JSON.stringify(calls[1])}`);
  });
  await t.check("with a project connected the dialog works on its drive", async () => {
    await page.evaluate(() => (window.location.hash = "#/Navi/LayoutStart"));
    await page.getByTestId("start-online").click();
    await page.getByTestId("conn-port").locator(".ant-select").click();
    await page.locator(".ant-select-item-option", { hasText: app.pty }).first().click();
    await page.getByTestId("scan-start").click();
    await page.getByTestId("scan-done").waitFor({ timeout: 50000 });
    await page.locator(".scan-found tbody tr", { hasText: "TD3-2R8" }).locator(".ant-checkbox-checked").waitFor();
    await page.getByTestId("conn-enter").click();
    await modal(page, "伺服调试-在线模式").waitFor({ state: "hidden" });
    if (!app.calls("NewDPJ").length) throw new Error("no project was made");
    const r = await app.control({ cmd: "boot_loader", new_version: "1.12.1.0" });
    if (!r.ok) throw new Error(JSON.stringify(r));
    await page.evaluate(() => (window.location.hash = "#/Navi/NaviFns/components/FirmwareBrush"));
    const dlg = page.getByTestId("firmware-dialog");
    await dlg.locator("tbody tr", { hasText: "TD3-2R8" }).waitFor({ timeout: 20000 });
    if (!(await page.getByTestId("firmware-scan").isDisabled())) throw new Error("the search can start on a project");
    if (!(await page.getByTestId("firmware-type").locator(".ant-select-disabled").count()))
      throw new Error("the project's connection can be changed");
    await page.getByTestId("firmware-choose").click({ timeout: 30000 });
    await page.getByTestId("firmware-id").filter({ hasText: "TNV-S1" }).waitFor({ timeout: 20000 });
    const before = app.calls("Brush").length;
    await downloadWhole(page, "1.12.1.0");
    const calls = app.calls("Brush");
    if (calls.length !== before + 1) throw new Error(`Brush called ${calls.length - before} times`);
    const [conn, , mcNo] = calls[calls.length - 1];
    if (mcNo !== 1 || conn.com !== app.pty) throw new Error(`Brush got ${JSON.stringify(calls[calls.length - 1])}`);
    if (app.calls("ScanBrushDTXs").length !== 1) throw new Error("the dialog searched on a project");
  });
} catch (err) {
  console.error(`firmware browser test: ${err?.message ?? err}`);
} finally {
  await app?.stop();
}
process.exit(t.report() ? 0 : 1);
