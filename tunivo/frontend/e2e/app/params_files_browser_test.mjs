// Browser test of the parameter workspace's files and widget editors against
// the real program and the simulated drive, in the workspace's own list tab
// (where the frame answers a restart), with the program's dialogs scripted
// (each answer a path): an export writes the rows chosen last; an import
// refuses a file that is not JSON, asks before a file of another version,
// writes in ascending OD key, stores to EEPROM and restarts on request; a
// comparison with a file shows the differing rows; the parameter-file editor
// saves an edited value elsewhere and back to its file; selects and bits rows are
// edited in their widgets; a panel group shows its display codes in their
// order; a column's width is kept.
// Prints "N passed, N failed"; exits 1 on any failure.
//
// node e2e/app/params_files_browser_test.mjs --program BIN --drivesim BIN --browser CHROMIUM
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { checks, modal, parseArgs, startApp, until } from "./harness.mjs";

const opt = parseArgs(process.argv, ["program", "drivesim", "browser"]);
const t = checks(45000);
// A run that breaks outside a check fails the test too.
let broken = false;
const LIST = "#/Navi/LayoutCfg/components/DatIXs";
const EDITOR = "#/Navi/NaviFns/components/DatParamSetting";

// Scans for the simulated drive and enters the workspace.
async function connect(app) {
  const { page, pty } = app;
  await page.evaluate(() => (window.location.hash = "#/Navi/LayoutStart"));
  await page.getByTestId("start-online").click({ timeout: 15000 });
  await page.getByTestId("conn-port").locator(".ant-select").click();
  await page.locator(".ant-select-item-option", { hasText: pty }).first().click();
  await page.getByTestId("scan-start").click();
  await page.getByTestId("scan-done").waitFor({ timeout: 25000 });
  await page.getByTestId("conn-enter").click();
  await modal(page, "伺服调试-在线模式").waitFor({ state: "hidden" });
}

let app;
let dict = "";
try {
  // The drive's own dictionary, with a row of each widget that is chosen
  // rather than typed: a function choice (selects) and bit fields (bits).
  dict = join(mkdtempSync(join(tmpdir(), "tunivo-params-dict-")), "widgets.dict");
  writeFileSync(
    dict,
    readFileSync(new URL("../../../../tools/drivesim/dict/default.dict", import.meta.url), "utf8")
      .split("\n")
      .filter((l) => !/^(2011:01|1016:01)\s/.test(l))
      .join("\n") + '\n2011:01  Unsigned16  rw  0x0001  0 0xFFFF  "DI1 function"\n1016:01  Unsigned32  rw  0  "Consumer heartbeat time"\n',
  );
  app = await startApp({
    ...opt,
    drivesimArgs: ["--dict", dict],
    dialogs: (work) => [join(work, "out.tnparam"), join(work, "bad.tnparam"), join(work, "other.tnparam"), join(work, "out.tnparam"), join(work, "other.tnparam"), join(work, "out.tnparam"), join(work, "edited.tnparam"), join(work, "out.tnparam"), join(work, "out.tnparam")],
  });
  const { page, work } = app;
  await connect(app);
  await page.evaluate(() => (window.location.hash = "#/Navi/LayoutCfg"));
  await page.getByTestId("workspace").waitFor({ timeout: 20000 });
  const search = page.getByTestId("ix-search").locator("input");
  const row = (od) => page.locator(`.ix-row[data-od="${od}"]`);
  const writes = (od) => app.calls("WriteODVal").filter((a) => a[1] === od);
  const notice = (text) => page.locator(".ant-notification-notice", { hasText: text }).first();
  // A menu opened by hovering: hovered again until it shows, on a loaded machine too.
  const menu = async (button, ...items) => {
    const btn = page.locator(".ant-btn", { hasText: button }).first();
    const item = (text) => page.locator(".ant-dropdown-menu-item:visible, .ant-dropdown-menu-submenu-title:visible", { hasText: text }).first();
    await until(async () => {
      await btn.hover();
      return item(items[0]).isVisible();
    }, 20000, `the ${button} menu`);
    for (const text of items) {
      await item(text).hover();
      await item(text).click();
    }
  };
  // A question answered with its primary button once it shows, clicked again
  // until the question has gone: a click landing while it still moves in is lost.
  const answer = async (ask) => {
    await ask.waitFor({ timeout: 15000 });
    await until(async () => {
      if ((await ask.count()) === 0) return true;
      await ask.locator(".ant-btn-primary").click({ timeout: 2000 }).catch(() => undefined);
      return (await ask.count()) === 0;
    }, 20000, "the question answered");
  };

  await t.check("an export writes only the rows chosen last, with the current values and their dependencies", async () => {
    await search.fill("6091");
    for (const od of ["609101", "609102", "609103"]) await row(od).locator("input[type=checkbox]").check();
    await app.control({ cmd: "set", od: "6091:01", value: 6 });
    await menu("文件导出", "导出已选参数", "当前值");
    const dialog = modal(page, "导出参数");
    // Left out at the last choice.
    await dialog.locator("tr", { hasText: "609102" }).locator("input[type=checkbox]").uncheck();
    await dialog.getByTestId("export-go").click();
    await notice("操作成功").waitFor({ timeout: 15000 });
    const file = JSON.parse(readFileSync(join(work, "out.tnparam"), "utf8"));
    const got = file.data.map((r) => [r.index.toString(16), r.val]);
    if (JSON.stringify(got) !== JSON.stringify([["609101", 6], ["609103", (await app.control({ cmd: "get", od: "6091:03" })).value]]))
      throw new Error(`data ${JSON.stringify(got)}`);
    if (file.model !== "TD3-2R8" || !file.version || !file.ixs?.length) throw new Error(`head ${JSON.stringify({ ...file, data: 0, ixs: 0 })}`);
    const asked = app.calls("SaveFile").at(-1)[1];
    if (asked.Title !== "导出参数" || asked.Filters?.[0]?.Pattern !== "*.tnparam" || asked.DefaultFilename !== "data")
      throw new Error(`options ${JSON.stringify(asked)}`);
  });

  await t.check("a file that is not JSON is refused and writes nothing", async () => {
    writeFileSync(join(work, "bad.tnparam"), "{ not json");
    const before = app.calls("WriteODVal").length;
    await page.locator(".ant-btn", { hasText: "文件导入" }).first().click();
    await notice("文件解析失败，请选择一个有效的 JSON 文件").waitFor({ timeout: 15000 });
    if (app.calls("WriteODVal").length !== before) throw new Error("a refused file wrote");
  });

  await t.check("a file of another version asks first; its values become presets and are written in ascending order", async () => {
    const file = JSON.parse(readFileSync(join(work, "out.tnparam"), "utf8"));
    file.version = "0.0.0.1";
    file.data = [
      { index: 0x609102, ix_name: "b", val: 11 },
      { index: 0x609101, ix_name: "a", val: 9 },
      { index: 0x7fff01, ix_name: "gone", val: 1 },
    ];
    writeFileSync(join(work, "other.tnparam"), JSON.stringify(file));
    await page.locator(".ant-btn", { hasText: "文件导入" }).first().click();
    const risk = modal(page, "导入参数");
    await risk.filter({ hasText: "参数文件与当前驱动器型号/固件版本不匹配" }).waitFor({ timeout: 15000 });
    await answer(risk);
    const dialog = modal(page, "文件导入");
    const box = dialog.locator("tr", { hasText: "609101" }).locator("input[type=checkbox]");
    await box.waitFor({ timeout: 15000 });
    // The drive's rows arrive after the file's: until then no row can be chosen.
    await until(() => box.isEnabled(), 15000, "the drive's rows");
    await dialog.locator("tr", { hasText: "7FFF01" }).filter({ hasText: "对象不存在" }).waitFor();
    if (!(await dialog.locator("tr", { hasText: "7FFF01" }).locator("input[type=checkbox]").isDisabled()))
      throw new Error("a missing object can be chosen");
    await dialog.locator(".ant-table-thead input[type=checkbox]").check();
    const from = app.calls("WriteODVal").length;
    await dialog.getByTestId("import-go").click();
    await answer(modal(page, "提示").filter({ hasText: "勾选的参数已保存到预设值，是否下发到当前值？" }));
    const order = await until(() => {
      const w = app.calls("WriteODVal").slice(from).map((a) => a[1]);
      return w.includes(0x609101) && w.includes(0x609102) ? w : null;
    }, 15000, "both writes");
    if (order.indexOf(0x609101) > order.indexOf(0x609102)) throw new Error(`written in the order ${order.map((x) => x.toString(16))}`);
    await until(async () => (await app.control({ cmd: "get", od: "6091:02" })).value === 11, 5000, "the drive's value");
    await dialog.locator(".ant-modal-close").click();
  });

  await t.check("a comparison of the drive's current values with a file shows the differing rows", async () => {
    // The export held 6 in 0x6091:01; the import wrote 9 there since.
    await page.locator(".ant-btn", { hasText: "参数对比" }).first().click();
    const dialog = modal(page, "参数对比");
    await dialog.getByTestId("compare-run").click({ timeout: 15000 });
    await dialog.locator("label", { hasText: "显示不同" }).click({ timeout: 15000 });
    await dialog.locator("tr.compare-diff", { hasText: "609101" }).waitFor({ timeout: 15000 });
    const shown = await dialog.locator(".ant-table-tbody tr[data-row-key]").count();
    if (shown !== 1) throw new Error(`${shown} differing rows shown`);
    await dialog.locator(".ant-modal-close").click();
  });

  await t.check("storing to EEPROM writes the signature, waits for the drive, and the restart question restarts it", async () => {
    await page.locator(".ant-btn", { hasText: "文件导入" }).first().click();
    await answer(modal(page, "导入参数"));
    const dialog = modal(page, "文件导入");
    await app.control({ cmd: "clear_log" });
    await dialog.getByTestId("import-store").click();
    await until(() => writes(0x101001).some((a) => a[2] === 0x65766173), 15000, "the store write");
    const ask = modal(page, "提示").filter({ hasText: "所有参数已存储到EEPROM，是否立即重启？" });
    await ask.waitFor({ timeout: 20000 });
    // The question comes once the drive read done: 1010:01 was read after the write.
    const log0 = (await app.control({ cmd: "log" })).log ?? [];
    const stored = log0.findIndex((e) => e.kind === "write" && e.od === "1010:01");
    if (stored < 0 || !log0.slice(stored).some((e) => e.kind === "read" && e.od === "1010:01")) throw new Error("the store was not polled");
    await answer(ask);
    await until(
      async () => ((await app.control({ cmd: "log" })).log ?? []).some((e) => e.kind === "write" && e.od === "2FFF:00"),
      20000,
      "the restart write",
    );
    // The frame's restart ends when the drive is back.
    await until(async () => (await page.locator(".ant-spin-fullscreen.ant-spin-spinning").count()) === 0, 30000, "the restart's end");
    await dialog.locator(".ant-modal-close").click();
  });

  await t.check("the parameter-file editor edits a file value, saves it elsewhere, and back to its path on closing", async () => {
    await page.evaluate((h) => (window.location.hash = h), EDITOR);
    const editor = page.getByTestId("param-file-editor");
    await editor.waitFor({ timeout: 30000 });
    const cellOf = (od) => editor.locator(".ant-table-row", { hasText: od }).locator(".ant-table-cell").nth(2);
    await cellOf("609101").locator("span").first().click({ timeout: 30000 });
    await cellOf("609101").locator("input").fill("8");
    await cellOf("609101").locator("input").press("Enter");
    await cellOf("609101").filter({ hasText: /^8$/ }).waitFor();
    await editor.locator(".ant-btn", { hasText: "文件另存为" }).click();
    await notice("操作成功").waitFor({ timeout: 15000 });
    const saved = JSON.parse(readFileSync(join(work, "edited.tnparam"), "utf8"));
    if (saved.data.find((r) => r.index === 0x609101)?.val !== 8) throw new Error(`saved ${JSON.stringify(saved.data)}`);
    if ("file_path" in saved || "file_name" in saved) throw new Error("the page's own fields were saved");
    // A two-character button reads with a blank between them.
    await editor.locator(".ant-btn", { hasText: /^关\s*闭$/ }).click();
    await answer(modal(page, "提示").filter({ hasText: "是否保存当前参数文件？" }));
    await until(() => JSON.parse(readFileSync(join(work, "out.tnparam"), "utf8")).data.find((r) => r.index === 0x609101)?.val === 8, 10000, "the file written back");
    await page.evaluate((h) => (window.location.hash = h), "#/Navi/LayoutCfg");
    await page.getByTestId("workspace").waitFor({ timeout: 20000 });
  });

  await t.check("a selects row and a bits row are edited in their widgets", async () => {
    await search.fill("201101");
    // The editor starts from the drive's value: it must be read first.
    await row("201101").locator(".ix-current").filter({ hasText: /\S/ }).waitFor({ timeout: 15000 });
    await row("201101").locator(".ix-preset span").first().click();
    const sel = page.getByTestId("selects-editor");
    // Starts from the drive's value (Enable); Fault reset added, Enable
    // dropped, Positive limit added: 0x0002 + 0x0004.
    for (const v of ["0002", "0001", "0004"]) await sel.locator(`[data-value="${v}"]`).click();
    await sel.getByTestId("widget-ok").click();
    await until(async () => (await app.control({ cmd: "get", od: "2011:01" })).value === 6, 10000, "the selects value");
    await search.fill("101601");
    await row("101601").locator(".ix-preset span").first().click();
    const bits = page.getByTestId("bits-editor");
    await bits.locator("[data-field^=bit16]").fill("1F");
    await bits.locator("[data-field^=bit0]").fill("100");
    await bits.getByTestId("widget-ok").click();
    await until(async () => (await app.control({ cmd: "get", od: "1016:01" })).value === 0x1f0064, 10000, "the bits value");
  });

  await t.check("a panel group shows its display codes, in their order", async () => {
    await page.evaluate((h) => (window.location.hash = h), `${LIST}?grp=P000`);
    await page.locator(".ix-head [data-col=panel]").waitFor({ timeout: 20000 });
    await page.locator(".ix-row").nth(3).waitFor({ timeout: 15000 });
    const ods = await page.locator(".ix-row").evaluateAll((els) => els.map((e) => e.dataset.od));
    if (ods.join(",") !== "606000,607E00,250211,605A00") throw new Error(`rows ${ods}`);
  });

  await t.check("a column's width is dragged and kept when the list shows again", async () => {
    const head = page.locator(".ix-head [data-col=desc]");
    const handle = head.locator(".ix-col-resize");
    // The rows arriving may still move the header: settle on the rows first.
    await page.locator(".ix-row .ix-current").filter({ hasText: /\S/ }).first().waitFor({ timeout: 15000 });
    const w0 = (await head.boundingBox()).width;
    const w1 = await until(async () => {
      await handle.hover();
      const box = await handle.boundingBox();
      await page.mouse.down();
      await page.mouse.move(box.x + box.width / 2 + 200, box.y + box.height / 2, { steps: 5 });
      await page.mouse.up();
      const w = (await head.boundingBox()).width;
      return w >= w0 + 150 ? w : 0;
    }, 15000, "a wider column");
    await page.evaluate(() => (window.location.hash = "#/Navi/LayoutStart"));
    await page.evaluate((h) => (window.location.hash = h), `${LIST}?grp=P000`);
    await until(async () => {
      const b = await page.locator(".ix-head [data-col=desc]").boundingBox();
      return b && Math.abs(b.width - w1) < 2;
    }, 15000, "the kept width");
  });

  // Back in the workspace's list for the list's own tools.
  const toList = async () => {
    await page.evaluate(() => (window.location.hash = "#/Navi/LayoutCfg"));
    await page.getByTestId("workspace").waitFor({ timeout: 20000 });
    await search.waitFor({ timeout: 15000 });
  };
  const shownOds = () => page.locator(".ix-row").evaluateAll((els) => els.map((e) => e.dataset.od));

  await t.check("refreshing the page reads every row of the list again", async () => {
    await toList();
    await search.fill("6091");
    await row("609103").waitFor({ timeout: 10000 });
    await app.control({ cmd: "set", od: "6091:02", value: 21 });
    const from = app.calls("GetOdsVal").length;
    await page.locator(".ant-btn", { hasText: "刷新当前页" }).first().click();
    await row("609102").locator(".ix-current").filter({ hasText: /^21/ }).waitFor({ timeout: 15000 });
    const read = new Set(app.calls("GetOdsVal").slice(from).flatMap((a) => a[1]));
    const listed = await shownOds();
    const missing = listed.filter((od) => !read.has(parseInt(od, 16)));
    if (missing.length) throw new Error(`not read again: ${missing}`);
  });

  await t.check("marking from a file checks the file's rows, and only they show when asked", async () => {
    // The file holds 0x6091:01 and 0x6091:03; 0x6091:02 was checked before.
    await menu("批量操作", "自动标记");
    const dialog = modal(page, "自动标记");
    await dialog.locator(".ant-table-thead input[type=checkbox]").check({ timeout: 15000 });
    await dialog.locator(".ant-btn", { hasText: /^标\s*记$/ }).click();
    await dialog.waitFor({ state: "detached", timeout: 10000 });
    await search.fill("");
    await menu("批量操作", "仅显示勾选项");
    await until(async () => (await shownOds()).join(",") === "609101,609103", 10000, `only the marked rows (${await shownOds()})`);
    await menu("批量操作", "取消隐藏");
    await until(async () => (await shownOds()).length > 2, 10000, "every row again");
  });

  await t.check("a comparison of the presets with a file writes the chosen rows' presets on apply", async () => {
    await search.fill("609101");
    await row("609101").locator(".ix-preset span").first().click();
    await row("609101").locator(".ix-preset input").fill("12");
    await search.click();
    await row("609101").locator(".ix-preset").filter({ hasText: /^12/ }).waitFor();
    await app.control({ cmd: "set", od: "6091:01", value: 2 });
    const from = app.calls("WriteODVal").length;
    await page.locator(".ant-btn", { hasText: "参数对比" }).first().click();
    const dialog = modal(page, "参数对比");
    await dialog.locator("label", { hasText: "预设值" }).click({ timeout: 15000 });
    await dialog.getByTestId("compare-run").click();
    const line = dialog.locator("tr.compare-diff", { hasText: "609101" });
    await line.locator("input[type=checkbox]").check({ timeout: 15000 });
    await dialog.locator(".ant-btn", { hasText: /^应\s*用$/ }).click();
    await until(async () => (await app.control({ cmd: "get", od: "6091:01" })).value === 12, 10000, "the drive's value");
    const wrote = app.calls("WriteODVal").slice(from).map((a) => a[1]);
    if (wrote.some((od) => od !== 0x609101)) throw new Error(`wrote ${wrote.map((x) => x.toString(16))}`);
    await dialog.locator(".ant-modal-close").click();
  });
} catch (err) {
  broken = true;
  console.error(`params browser test: ${err?.message ?? err}`);
} finally {
  await app?.stop();
  if (dict) rmSync(dirname(dict), { recursive: true, force: true });
}
process.exit(t.report() && !broken ? 0 : 1);
