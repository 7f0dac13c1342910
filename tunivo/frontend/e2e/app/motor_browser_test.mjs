// Browser test of the motor and application configuration screens against
// the real program and the simulated drive: the position table is read,
// edited, written, exported and imported; the motor library switch writes
// its objects and restarts the drive; the encoder mode without a motor stops
// after the first restart; an apply with one field empty lists it and writes
// the others, marking the library motor's data that a restart brings back; user motors are created, kept, exported and imported; homing
// runs to its end and is stopped; an input holding the enable opens the
// conflict dialog, whose clearing lets the action go on; a PDO mapping the
// drive refuses tells why; simulated I/O reaches the drive.
// Prints "N passed, N failed"; exits 1 on any failure.
//
// node e2e/app/motor_browser_test.mjs --program BIN --drivesim BIN --browser CHROMIUM
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { checks, modal, parseArgs, startApp, until } from "./harness.mjs";

const opt = parseArgs(process.argv, ["program", "drivesim", "browser"]);
const t = checks(60000);
const CFG = "#/Navi/LayoutCfg/components/";

let app;
try {
  app = await startApp({
    ...opt,
    drivesimArgs: ["--boot-ms", "300"],
    // In the order the checks ask: the table's export and import, the motor
    // file's folder, the motor files to import.
    dialogs: (work) => [join(work, "table.postable"), join(work, "edited.postable"), work, [join(work, "m1.mtcfg")]],
  });
  const { page, pty, work } = app;
  const get = async (od) => (await app.control({ cmd: "get", od })).value;
  const set = (od, value) => app.control({ cmd: "set", od, value });
  const writes = (od) => app.calls("WriteODVal").filter((a) => a[1] === od);
  const writeCount = (od) => writes(od).length;
  const go = async (screen) => {
    await page.evaluate((h) => (window.location.hash = h), CFG + screen);
  };
  // A dialog left open by a failed check would hold the next ones; what it
  // says is printed, as it tells what went wrong.
  const closeDialogs = async () => {
    for (const m of await page.locator(".ant-modal-content").all()) console.error(`open dialog: ${await m.textContent().catch(() => "")}`);
    for (const b of await page.locator(".ant-modal-confirm-btns .ant-btn, .ant-modal-close").all()) await b.click({ timeout: 2000 }).catch(() => undefined);
  };
  // Notices are kept as they come, so a short one is not missed under load
  // (again after a reload).
  const watchNotices = () => page.evaluate(() => {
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
  await watchNotices();
  const notices = () => page.evaluate(() => window.__notices ?? []);
  const told = async (text, fn, limitMs = 30000) => {
    const before = (await notices()).length;
    await fn();
    await until(async () => (await notices()).slice(before).some((n) => n.includes(text)), limitMs, `the notice "${text}"`);
  };

  await t.check("a project is made from a scan", async () => {
    await page.evaluate(() => (window.location.hash = "#/Navi/LayoutStart"));
    await page.getByTestId("start-online").click({ timeout: 15000 });
    await page.getByTestId("conn-port").locator(".ant-select").click();
    await page.locator(".ant-select-item-option", { hasText: pty }).first().click();
    await page.getByTestId("scan-start").click();
    await page.getByTestId("scan-done").waitFor({ timeout: 25000 });
    await page.getByTestId("conn-enter").click();
    await modal(page, "伺服调试-在线模式").waitFor({ state: "hidden" });
  });

  const row = (i) => page.locator(`[data-row="${i}"]`);
  await t.check("the position table is read from the drive", async () => {
    await set("3042:11", -5000);
    await set("3043:41", 3);
    await set("3043:81", 2);
    await go("PositionTable");
    await page.getByTestId("pt-read").click({ timeout: 15000 });
    await row(0).locator(".pt-position", { hasText: "-5000" }).waitFor();
    await row(0).locator(".pt-loops", { hasText: "3" }).waitFor();
    await row(0).locator(".pt-remaining", { hasText: "2" }).waitFor();
  });

  await t.check("edited rows are written, without the remaining count", async () => {
    await row(1).locator(".pt-position").click();
    const input = row(1).locator("input");
    await input.fill("1234");
    await input.press("Enter");
    await row(1).locator(".pt-mode").selectOption("1");
    await row(1).getByText("正在编辑").waitFor();
    await page.getByTestId("pt-write").click();
    await until(async () => (await get("3042:12")) === 1234, 15000, "the row's position");
    await until(async () => ((await get("3043:22")) & 3) === 1, 5000, "the row's mode");
    if (writeCount(0x304382)) throw new Error("the remaining count was written");
    if (writeCount(0x304211)) throw new Error("a row that was not edited was written");
    await row(1).getByText("正在编辑").waitFor({ state: "detached" });
  });

  await t.check("the export holds the six objects of all 32 rows", async () => {
    await page.getByTestId("pt-export").click();
    const file = join(work, "table.postable");
    await until(() => existsSync(file), 15000, "the exported file");
    const m = JSON.parse(readFileSync(file, "utf8"));
    if (Object.keys(m).length !== 192) throw new Error(`${Object.keys(m).length} entries`);
    if (m[String(0x304212)] !== 1234 || m[String(0x304211)] !== -5000) throw new Error("the file does not hold the table");
    // The file to import: another position for row 2.
    m[String(0x304213)] = 777;
    writeFileSync(join(work, "edited.postable"), JSON.stringify(m));
  });

  await t.check("an imported table is written to the drive", async () => {
    await page.getByTestId("pt-import").click();
    await row(2).locator(".pt-position", { hasText: "777" }).waitFor();
    await page.getByTestId("pt-write").click();
    await until(async () => (await get("3042:13")) === 777, 20000, "the imported position");
  });

  await t.check("the motor library switch writes the mode and the code, saves and restarts", async () => {
    await set("3041:06", 2);
    await go("MotorSetting");
    await page.getByTestId("motor-mode").filter({ hasText: "编码器" }).waitFor({ timeout: 15000 });
    const restarts = writeCount(0x2fff00);
    await page.getByTestId("library-code").selectOption("VA");
    await page.getByTestId("switch-library").click();
    const failed = page.getByTestId("switch-failed");
    await Promise.race([
      told("电机配置方式切换成功", () => modal(page, "是否确认切换电机配置方式").getByRole("button", { name: "确认并重启" }).click(), 45000),
      failed.waitFor({ timeout: 50000 }).then(
        async () => {
          throw new Error(`the switch failed: ${await failed.textContent()}`);
        },
        () => new Promise(() => undefined), // no failure shown: the notice decides
      ),
    ]);
    if ((await get("3041:06")) !== 1) throw new Error("the mode is not the library");
    if ((await get("6410:01")) !== 0x4156) throw new Error("the code is not VA");
    if (writeCount(0x2fff00) !== restarts + 1) throw new Error("no single restart");
    if (!writes(0x2ff003).some((a) => a[2] === 1)) throw new Error("the motor parameters were not saved");
    await page.getByTestId("motor-code").filter({ hasText: "VA" }).waitFor();
  });

  await t.check("the encoder mode without a motor stops after the first restart", async () => {
    await closeDialogs();
    await set("5FF0:01", 0);
    const restarts = writeCount(0x2fff00);
    const inits = writes(0x2ff001).length;
    await page.getByTestId("switch-encoder").click();
    await modal(page, "是否确认切换电机配置方式").getByRole("button", { name: "确认并重启" }).click();
    const failed = page.getByTestId("switch-failed");
    await failed.filter({ hasText: "未识别到电机" }).waitFor({ timeout: 45000 });
    await failed.filter({ hasText: "请检查编码器接线/编码器协议是否正确" }).waitFor();
    if (writeCount(0x2fff00) !== restarts + 1) throw new Error(`${writeCount(0x2fff00) - restarts} restarts`);
    if (writes(0x2ff001).length !== inits) throw new Error("the control parameters were touched");
    if ((await get("6410:01")) !== 0x3030) throw new Error("the code was not cleared");
    await page.locator(".ant-modal-confirm-btns .ant-btn").click();
  });

  await t.check("an apply with an empty field lists it and writes the others", async () => {
    await closeDialogs();
    await set("3041:06", 1);
    // A library motor: its own data come back at the next restart.
    await set("6410:01", 0x3056);
    await page.getByTestId("motor-code").filter({ hasText: "V0" }).waitFor();
    const param = (od) => page.locator(`.motor-param[data-od="${od}"] input`);
    await param("641005").waitFor();
    await until(async () => (await param("641009").inputValue()) !== "", 15000, "the panel's values");
    await param("641005").fill("");
    await param("641009").fill("2.5"); // in A
    await page.getByTestId("motor-apply").click();
    const confirm = modal(page, "即将下发下列参数");
    await confirm.locator("tr", { hasText: "641005" }).filter({ hasText: "无值" }).waitFor();
    await confirm.filter({ hasText: "，部分参数重启后将复原" }).locator("tr", { hasText: "641009" }).filter({ hasText: "重启后复原" }).waitFor();
    if (await confirm.locator("tr", { hasText: "641015" }).filter({ hasText: "重启后复原" }).count()) throw new Error("the bandwidth is marked");
    await page.getByTestId("apply-write-only").click();
    const list = page.getByTestId("apply-failures");
    await list.filter({ hasText: "641005" }).filter({ hasText: "无值" }).waitFor({ timeout: 20000 });
    if ((await list.locator("li").count()) !== 1) throw new Error(`failures: ${await list.textContent()}`);
    await until(async () => (await get("6410:09")) === 2500, 10000, "the other field's value");
    if (writes(0x641005).length) throw new Error("the empty field was written");
    await modal(page, "下发失败").locator(".ant-btn-primary").click();
  });

  await t.check("user motors are created, kept across a reload, exported and imported", async () => {
    await closeDialogs();
    await page.getByTestId("user-name").fill("m1");
    await page.getByTestId("user-create").click();
    await page.locator('[data-user="m1"]').waitFor();
    await page.reload();
    // The project comes back through the start page, as after any reload.
    await page.evaluate(() => (window.location.hash = "#/Navi/LayoutStart"));
    await page.locator(".start-recent tbody tr", { has: page.getByTestId("record-active") }).waitFor({ timeout: 20000 });
    await go("MotorSetting");
    await page.locator('[data-user="m1"]').waitFor({ timeout: 30000 });
    await watchNotices();
    await page.locator('[data-user="m1"]').getByText("导出电机配置").click();
    const file = join(work, "m1.mtcfg");
    await until(() => existsSync(file), 15000, "the motor file");
    if (JSON.parse(readFileSync(file, "utf8")).name !== "m1") throw new Error("the motor file has no name");
    await page.getByTestId("user-import").click();
    await page.locator('[data-user="m1-副本"]').waitFor();
  });

  await t.check("an input holding the enable opens the conflict dialog; clearing it lets homing start", async () => {
    await closeDialogs();
    await set("5FF0:02", 600);
    await set("2011:01", 0x0001);
    await go("CommandSetting");
    await page.getByRole("tab", { name: /原点模式/ }).click({ timeout: 15000 });
    await page.getByTestId("homing-method").locator("option", { hasText: /^1 / }).waitFor({ state: "attached" });
    await page.getByTestId("homing-method").selectOption("1");
    await page.getByTestId("cmd-start-homing").click();
    await page.getByTestId("io-conflict-list").filter({ hasText: "Din1" }).waitFor();
    if (writes(0x604000).some((a) => a[2] === 0x1f)) throw new Error("homing started before the conflict was cleared");
    await page.getByTestId("io-conflict-clear").click();
    await until(async () => ((await get("2011:01")) & 1) === 0, 10000, "the input's enable cleared");
    await page.getByTestId("homing-state").and(page.locator('[data-attained="1"]')).waitFor({ timeout: 20000 });
    if ((await get("6060:00")) !== 6 || (await get("6098:00")) !== 1) throw new Error("mode or method not written");
    const cw = writes(0x604000).map((a) => a[2]);
    if (cw.slice(-2).join(",") !== "15,31") throw new Error(`control words ${cw}`);
  });

  await t.check("homing stopped before its end never completes", async () => {
    await set("5FF0:02", 60000);
    await page.getByTestId("cmd-start-homing").click();
    await page.getByTestId("homing-state").and(page.locator('[data-attained="0"]')).waitFor({ timeout: 20000 });
    await page.getByTestId("cmd-stop-homing").click();
    await until(() => writes(0x604000).some((a, i, all) => a[2] === 6 && i === all.length - 1), 10000, "the stop");
    if (((await get("6041:00")) & 0x1000) !== 0) throw new Error("homing attained after the stop");
  });

  await t.check("a PDO mapping entry the drive cannot map is refused with its reason", async () => {
    await page.getByRole("tab", { name: /^CAN/ }).click();
    const entry = page.locator('.motor-field[data-od="1A0001"] input');
    await entry.waitFor({ timeout: 15000 });
    await entry.click();
    await entry.fill("100B0008");
    await told("无法映射，对象参数不支持映射到PDO", () => entry.press("Enter"));
    if ((await get("1A00:01")) !== 0) throw new Error("the refused entry was kept");
    await entry.click();
    await entry.fill("60410010");
    await entry.press("Enter");
    await until(async () => (await get("1A00:01")) === 0x60410010, 10000, "the mapped status word");
  });

  await t.check("simulated inputs and outputs reach the drive", async () => {
    await set("2010:02", 0);
    await set("2010:0E", 0);
    await go("IoCfg");
    // The switches show the drive's value: a click writes, the watch shows it.
    const sim = (name) => page.locator(`[data-io="${name}"] .io-simulate`);
    await sim("Din2").click({ timeout: 15000 });
    await until(async () => (await get("2010:02")) === 2, 10000, "the simulated input");
    await sim("Din2").locator(".ant-checkbox-checked").waitFor();
    await sim("Dout1").click();
    await until(async () => (await get("2010:0E")) === 1, 10000, "the simulated output");
    await page.locator('[data-io="Dout1"] .io-state', { hasText: "1" }).waitFor({ timeout: 15000 });
    await sim("Din2").click();
    await until(async () => (await get("2010:02")) === 0, 10000, "the input back");
  });
} catch (err) {
  console.error(`motor browser test: ${err?.message ?? err}`);
} finally {
  await app?.stop();
}
process.exit(t.report() ? 0 : 1);
