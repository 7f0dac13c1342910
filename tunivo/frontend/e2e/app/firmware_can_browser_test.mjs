// Browser test of the firmware download dialog over classic CAN and CAN FD:
// the program binds the stand-in PCAN library, whose simulated bus holds a
// drive at 250 kbit/s and station 5 (classic) or at 500 kbit/s nominal and
// 2 Mbit/s data and station 6 (CAN FD). The dialog's CAN kind searches the
// rate (or the rate pair) and the station, a download abandoned while it
// writes ends as failed, and the same file then downloads whole and the
// drive's new version is shown; on CAN FD the drive's image CRC is the file's.
// Prints "N passed, N failed"; exits 1 on any failure.
//
// node e2e/app/firmware_can_browser_test.mjs --program BIN --drivesim BIN --browser CHROMIUM --fakecan DIR
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { abortWhileWriting, checks, crc32, downloadWhole, firmwareFile, parseArgs, startApp } from "./harness.mjs";

const opt = parseArgs(process.argv, ["program", "drivesim", "browser", "fakecan"]);
const t = checks(90000);

// One program per link kind, each with its own bus. blocks: enough segments
// that the abort lands while they go, even on a loaded machine.
async function suite({ label, protocol, option, drives, station, blocks, conn }) {
  let app;
  let path = "";
  try {
    app = await startApp({
      ...opt,
      dialogs: (work) => {
        path = firmwareFile(work, blocks, { trueCrc: protocol === "pcanFD" });
        return [path];
      },
      env: () => ({
        TUNIVO_PCANBASIC_LIBRARY: join(opt.fakecan, "libpcanbasic.so"),
        TUNIVO_CONTROLCAN_LIBRARY: join(opt.fakecan, "libcontrolcan.so"),
        TUNIVO_FAKECAN_DRIVES: drives,
        TUNIVO_TEST_USB_DEVICES: "PCAN-USB",
      }),
    });
    const { page } = app;
    await page.evaluate(() => (window.location.hash = "#/Navi/NaviFns/components/FirmwareBrush"));
    const dialog = page.getByTestId("firmware-dialog");

    await t.check(`${label}: the chosen file shows its firmware id`, async () => {
      await page.getByTestId("firmware-choose").click({ timeout: 30000 });
      await page.getByTestId("firmware-id").filter({ hasText: "TNV-S1" }).waitFor({ timeout: 20000 });
    });

    await t.check(`${label}: the CAN kind searches the rate and the station and finds the drive`, async () => {
      await page.getByTestId("firmware-type").locator(".ant-select").click();
      await page.locator(".ant-select-item-option", { hasText: /^CAN$/ }).click();
      await page.getByTestId("firmware-protocol").locator(".ant-select").click();
      await page.locator(".ant-select-item-option", { hasText: option }).click();
      if (protocol === "pcanFD") await page.getByTestId("firmware-fd").waitFor();
      await page.getByTestId("firmware-port").locator(".ant-select").click();
      await page.locator(".ant-select-item-option", { hasText: "USB0" }).first().click();
      await page.getByTestId("firmware-scan").click();
      await page.getByTestId("firmware-scan-done").waitFor({ timeout: 80000 });
      const row = dialog.locator("tbody tr", { hasText: "TD3-2R8" });
      await row.waitFor({ timeout: 5000 });
      const cells = await row.locator("td").allTextContents();
      if (!cells.includes(String(station))) throw new Error(`the row is not station ${station}: ${cells.join(" | ")}`);
      const scans = app.calls("ScanBrushDTXs");
      const last = scans[scans.length - 1] ?? [];
      if (last[0] !== "CAN" || last[1] !== protocol) throw new Error(`the search was ${JSON.stringify(last)}`);
    });

    await t.check(`${label}: a download abandoned while it writes ends as failed`, async () => {
      const shown = await abortWhileWriting(page);
      if (!/NG_CANCEL|NG_CTX_DONE/.test(shown)) throw new Error(`the error shown is ${shown}`);
    });

    await t.check(`${label}: the same file downloads again and the new version is shown`, async () => {
      await downloadWhole(page, "1.12.0.3");
      const calls = app.calls("Brush");
      if (calls.length !== 2) throw new Error(`Brush called ${calls.length} times`);
      const [c, , mcNo, id, , crc] = calls[1];
      const want = { conn_type: "CAN", conn_protocol: protocol, ...conn };
      const wrong = Object.entries(want).filter(([k, v]) => c[k] !== v);
      if (wrong.length || mcNo !== station || id !== "TNV-S1") throw new Error(`Brush got ${JSON.stringify(calls[1])}`);
      if (protocol === "pcanFD") {
        const body = readFileSync(path, "utf8").split("\n")[1].trim();
        if (crc !== crc32(body)) throw new Error(`the CRC sent is ${crc}, the file's ${crc32(body)}`);
        await dialog.locator("tbody tr", { hasText: String(crc) }).waitFor({ timeout: 5000 });
      }
    });
  } catch (err) {
    console.error(`firmware ${label} browser test: ${err?.message ?? err}`);
  } finally {
    await app?.stop();
  }
}

await suite({ label: "PCAN", protocol: "PCAN", option: /^peakCAN$/, drives: "5@250000", station: 5, blocks: 12, conn: { baud_rate: 250000 } });
await suite({
  label: "PCAN-FD",
  protocol: "pcanFD",
  option: /^peakCAN_FD$/,
  drives: "6@500000/2000000",
  station: 6,
  blocks: 12,
  conn: { nominal_baud: 500000, data_baud: 2000000, nominal_sample: 800, data_sample: 750, client_id: 125 },
});
process.exit(t.report() ? 0 : 1);
