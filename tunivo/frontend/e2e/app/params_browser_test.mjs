// Browser test of the parameter workspace against the real program and the
// simulated drive: the list reads only the rows on screen and stops its watch
// when left; a unit rule follows the object its trigger names; preset edits
// are checked (below zero, above the limit), written with Enter and kept
// without a write on leaving the cell; saving control parameters writes the
// save object after the confirmation; user groups are created, renamed and
// kept across a reload; user units are enabled and disabled; the factor
// group writes one byte of its object back whole.
// Prints "N passed, N failed"; exits 1 on any failure.
//
// node e2e/app/params_browser_test.mjs --program BIN --drivesim BIN --browser CHROMIUM
import { checks, modal, parseArgs, startApp, until } from "./harness.mjs";

const opt = parseArgs(process.argv, ["program", "drivesim", "browser"]);
const t = checks(45000);
// A run that breaks outside a check fails the test too.
let broken = false;
const LIST = "#/Navi/LayoutCfg/components/DatIXs";
const MODEL = "TM1-60";

// Scans for the simulated drive (as the given model) and enters the workspace.
async function connect(app, model) {
  const { page, pty } = app;
  if (model) await app.control({ cmd: "set", od: "1008:00", text: model });
  await page.evaluate(() => (window.location.hash = "#/Navi/LayoutStart"));
  await page.getByTestId("start-online").click({ timeout: 15000 });
  await page.getByTestId("conn-port").locator(".ant-select").click();
  await page.locator(".ant-select-item-option", { hasText: pty }).first().click();
  await page.getByTestId("scan-start").click();
  await page.getByTestId("scan-done").waitFor({ timeout: 25000 });
  await page.getByTestId("conn-enter").click();
  await modal(page, "伺服调试-在线模式").waitFor({ state: "hidden" });
}

const odsRead = (app) => app.calls("GetOdsVal").flatMap((a) => a[1]);

let app;
try {
  app = await startApp({ ...opt, dialogs: [] });
  const { page } = app;
  // The integrated motor's model: the master sheet gives it the largest
  // shipped DAT, the one with the factor group and live rows.
  await connect(app, MODEL);
  const search = page.getByTestId("ix-search").locator("input");
  const row = (od) => page.locator(`.ix-row[data-od="${od}"]`);
  const show = async (text) => {
    await search.fill(text);
    await row(text).first().waitFor({ timeout: 10000 });
  };

  await t.check("the full list reads only the rows on screen", async () => {
    await page.evaluate((h) => (window.location.hash = h), LIST);
    await page.locator(".ix-row").first().waitFor({ timeout: 20000 });
    const total = await until(async () => {
      const n = odsRead(app).length;
      return n > 0 ? n : 0;
    }, 10000, "a first read");
    const shown = await page.locator(".ix-row").count();
    if (total > shown + 10) throw new Error(`read ${total} objects for ${shown} rendered rows`);
    await page.getByTestId("ix-list").evaluate((el) => (el.scrollTop = el.scrollHeight / 2));
    await until(() => odsRead(app).length > total, 10000, "a read of the scrolled rows");
  });

  await t.check("live rows are watched while shown and the watch ends when the list is left", async () => {
    await show("60A800");
    const watched = await until(() => app.calls("WatchODs").find((a) => a[0] === "dat_ixs" && a[3].includes(0x60a800)), 10000, "a watch");
    if (watched[1] !== 30) throw new Error(`watch width ${watched[1]}`);
    const left = app.calls("LeaveWatch").filter((a) => a[0] === "dat_ixs").length;
    await page.evaluate(() => (window.location.hash = "#/Navi/LayoutStart"));
    await until(() => app.calls("LeaveWatch").filter((a) => a[0] === "dat_ixs").length > left, 10000, "the watch's end");
    await page.evaluate((h) => (window.location.hash = h), LIST);
  });

  const cell = (od) => row(od).locator(".ix-preset");
  const type = async (od, text) => {
    await cell(od).locator("span").first().click();
    const input = cell(od).locator("input");
    await input.fill(text);
    return input;
  };
  const writes = (od) => app.calls("WriteODVal").filter((a) => a[1] === od);

  await t.check("editing: below zero and above the limit are refused, Enter writes, leaving keeps the preset", async () => {
    // The shipped unsigned rows all have limits (or take hexadecimal only),
    // so a value below zero meets the minimum first.
    await show("609101");
    await (await type("609101", "-1")).press("Enter");
    const notice = page.locator(".ant-notification-notice", { hasText: "超出限定值" });
    await notice.filter({ hasText: "最小:1" }).first().waitFor();
    // Each refusal tells on its own: the first notice goes before the second.
    await notice.first().waitFor({ state: "detached", timeout: 15000 });
    await (await type("609101", "2147483648")).press("Enter");
    await notice.filter({ hasText: "最大:2147483647" }).first().waitFor();
    if (writes(0x609101).length) throw new Error("a refused value was written");
    await (await type("609101", "3")).press("Enter");
    await until(() => writes(0x609101).some((a) => a[2] === 3), 10000, "the write of 3");
    await until(async () => (await app.control({ cmd: "get", od: "6091:01" })).value === 3, 5000, "the drive's value");
    const before = writes(0x609101).length;
    await type("609101", "4");
    await search.click();
    await cell("609101").filter({ hasText: /^4/ }).waitFor();
    await new Promise((r) => setTimeout(r, 500));
    if (writes(0x609101).length !== before) throw new Error("leaving the cell wrote the preset");
  });

  await t.check("checked presets are written together, in ascending OD key", async () => {
    await search.fill("6091");
    await row("609102").waitFor({ timeout: 10000 });
    for (const [od, v] of [["609102", "5"], ["609101", "7"]]) {
      await type(od, v);
      await search.click();
      await cell(od).filter({ hasText: v }).waitFor();
      await row(od).locator("input[type=checkbox]").check();
    }
    // A menu opened by hovering: hovered again until it shows, on a loaded machine too.
    const item = page.locator(".ant-dropdown-menu-item:visible", { hasText: "下发已选预设值" });
    await until(async () => {
      await page.locator(".ant-btn", { hasText: "批量操作" }).hover();
      return item.isVisible();
    }, 20000, "the batch menu");
    await item.click();
    const dialog = modal(page, "下发已选预设值");
    await dialog.locator(".ant-table-thead input[type=checkbox]").check();
    await dialog.getByTestId("batch-send").click();
    const order = await until(() => {
      const w = app.calls("WriteODVal").map((a) => a[1]);
      const a = w.lastIndexOf(0x609101);
      const b = w.lastIndexOf(0x609102);
      return a >= 0 && b >= 0 ? [a, b] : null;
    }, 15000, "both writes");
    if (order[0] > order[1]) throw new Error("0x6091:02 was written before 0x6091:01");
    await until(async () => (await app.control({ cmd: "get", od: "6091:02" })).value === 5, 5000, "the drive's value");
    await dialog.locator(".ant-modal-close").click();
  });

  await t.check("saving control parameters writes the save object after the confirmation", async () => {
    await page.locator(".ant-btn", { hasText: "保存控制参数" }).first().click();
    await modal(page, "是否保存控制参数到驱动器？").locator(".ant-btn-primary").click();
    await until(() => writes(0x2ff001).some((a) => a[2] === 1), 15000, "the save write");
    await page.locator(".ant-notification-notice", { hasText: "操作成功" }).first().waitFor({ timeout: 15000 });
  });

  await t.check("groups are created and renamed, and kept across a reload", async () => {
    await page.evaluate(() => (window.location.hash = "#/Navi/LayoutCfg/components/IxGroup"));
    await page.getByTestId("group-add-root").click({ timeout: 15000 });
    const made = page.locator("[data-group^=root]").first();
    await made.waitFor({ timeout: 10000 });
    const key = await made.getAttribute("data-group");
    await made.dblclick();
    await page.getByPlaceholder("请输入").fill("E2E组");
    await page.getByPlaceholder("请输入").press("Enter");
    await page.locator(`[data-group="${key}"]`, { hasText: "E2E组" }).waitFor();
    await page.reload();
    // The project comes back through the start page, as after any reload.
    await page.evaluate(() => (window.location.hash = "#/Navi/LayoutStart"));
    await page.locator(".start-recent tbody tr", { has: page.getByTestId("record-active") }).waitFor({ timeout: 20000 });
    await page.evaluate(() => (window.location.hash = "#/Navi/LayoutCfg/components/IxGroup"));
    await page.locator(`[data-group="${key}"]`, { hasText: "E2E组" }).waitFor({ timeout: 20000 });
  });

  // The user groups of the drag and the row menu: the renamed one, a second
  // root, and a child of the first.
  const groups = {};
  await t.check("groups move by drag and drop only within their rules", async () => {
    const node = (key) => page.locator(`[data-group="${key}"]`);
    const saves = () => app.calls("SetGrpCfg").length;
    const roots = async () => (await page.locator(".ant-tree-treenode [data-group]").evaluateAll((els) => els.map((e) => e.dataset.group))).filter((k) => /^root\d+$/.test(k));
    groups.first = (await roots())[0];
    let n = saves();
    await page.getByTestId("group-add-root").click();
    await until(async () => (await roots()).length === 2, 10000, "the second root");
    groups.second = (await roots())[1];
    // Drops on a node's lower half at the grip's own level: the tree takes
    // it for "inside" where the rules allow that, else for "after".
    const drop = async (from, to, dx = 0) => {
      // A tree drawn anew after a save has its nodes off screen for a moment.
      const box = (k) => until(() => node(k).boundingBox(), 10000, `${k} on screen`);
      const a = await box(from);
      const b = await box(to);
      await page.mouse.move(a.x + 4, a.y + a.height / 2);
      await page.mouse.down();
      await page.mouse.move(a.x + 10, a.y + a.height / 2, { steps: 3 });
      await page.mouse.move(b.x + 10 + dx, b.y + b.height * 0.7, { steps: 5 });
      await page.mouse.move(b.x + 10 + dx, b.y + b.height * 0.75, { steps: 2 });
      await page.mouse.up();
    };
    // A root after another root is a move.
    n = saves();
    await drop(groups.first, groups.second);
    await until(async () => saves() > n && (await roots())[0] === groups.second, 10000, "the roots' new order");
    n = saves();
    await node(groups.first).click();
    await page.getByTestId("group-add-child").click();
    groups.child = `${groups.first}-child1`;
    await until(() => saves() > n, 10000, "the child saved");
    // A dragged node folds: each drag of the child opens its root first.
    const unfold = async () => {
      if (await node(groups.child).isVisible()) return;
      await page.locator(".ant-tree-treenode", { has: node(groups.first) }).locator(".ant-tree-switcher").click();
      await node(groups.child).waitFor();
    };
    // A child into another root, and a root among the children, are not.
    n = saves();
    await unfold();
    await drop(groups.child, groups.second);
    await unfold();
    await drop(groups.second, groups.child, 24);
    await new Promise((r) => setTimeout(r, 1000));
    if (saves() !== n) throw new Error("a move against the rules was saved");
    const tree = app.calls("SetGrpCfg").at(-1)[1];
    const first = tree.find((g) => g.key === groups.first);
    if (!first?.children?.some((c) => c.key === groups.child)) throw new Error(`the child left its root: ${JSON.stringify(tree)}`);
    if (tree.some((g) => g.key === groups.second && g.children?.length)) throw new Error("the second root took a child");
  });

  await t.check("the row menu adds the selected rows to a group and to the watch list, and removes them from a user group", async () => {
    await page.evaluate((h) => (window.location.hash = h), LIST);
    await search.fill("6091");
    await row("609102").waitFor({ timeout: 10000 });
    await row("609101").locator("span").first().click();
    await row("609102").locator("span").first().click({ modifiers: ["Control"] });
    const item = (text) => page.locator(".ant-dropdown-menu-item:visible, .ant-dropdown-menu-submenu-title:visible", { hasText: text }).first();
    // A right click on an open menu closes it: one click, then a wait.
    const shows = (text) =>
      item(text).waitFor({ timeout: 2000 }).then(
        () => true,
        () => false,
      );
    const openMenu = async (od, text = "添加到监视") => {
      await until(async () => {
        if (await item(text).isVisible()) return true;
        await row(od).locator("span").first().click({ button: "right" });
        return shows(text);
      }, 15000, "the row menu");
    };
    // A menu still fading out after Escape looks open for a moment: a click
    // that misses it opens the menu again.
    const chooseItem = async (od, text) => {
      await until(async () => {
        await openMenu(od, text);
        return item(text).click({ timeout: 3000 }).then(
          () => true,
          () => false,
        );
      }, 30000, `the row menu's ${text}`);
    };
    // The groups' sub-menu opens on hovering its title; a menu that closed
    // meanwhile, or a sub-menu that moved away from under the click, is
    // opened again.
    const leaf = page.locator(".ant-dropdown-menu-item:visible", { hasText: /^自定义组\d+$/ }).first();
    await until(async () => {
      if (!(await item("添加到分组").isVisible())) await openMenu("609102");
      await item("添加到分组").hover({ timeout: 3000 }).catch(() => undefined);
      const shown = await leaf.waitFor({ timeout: 2000 }).then(
        () => true,
        () => false,
      );
      return shown && leaf.click({ timeout: 3000 }).then(
        () => true,
        () => false,
      );
    }, 30000, "a group chosen in the groups' sub-menu");
    await page.locator(".ant-notification-notice", { hasText: "添加成功" }).first().waitFor({ timeout: 10000 });
    const joined = app.calls("JoinGrpIXs").at(-1);
    if (joined[0] !== groups.second || JSON.stringify([...joined[1]].sort()) !== JSON.stringify([0x609101, 0x609102]))
      throw new Error(`joined ${JSON.stringify(joined)}`);
    await page.keyboard.press("Escape");
    await chooseItem("609101", "添加到监视");
    // The group's own list: the menu removes rows from it.
    await page.evaluate((h) => (window.location.hash = h), `${LIST}?grp=${groups.second}`);
    await row("609102").waitFor({ timeout: 15000 });
    await row("609101").locator("span").first().click();
    await chooseItem("609101", "从当前分组移除");
    await row("609101").waitFor({ state: "detached", timeout: 15000 });
    await row("609102").waitFor();
    const left = app.calls("LeaveGrpIxs").at(-1);
    if (left[0] !== groups.second || JSON.stringify(left[1]) !== JSON.stringify([0x609101])) throw new Error(`left ${JSON.stringify(left)}`);
    // Both rows stand in the workspace's watch panel.
    await page.evaluate(() => (window.location.hash = "#/Navi/LayoutCfg"));
    await page.getByTestId("workspace").waitFor({ timeout: 20000 });
    if (await page.getByTestId("watch-unfold").isVisible()) await page.getByTestId("watch-unfold").click();
    const panel = page.getByTestId("watch-panel");
    await panel.locator("tr", { hasText: "0x6091:01" }).waitFor({ timeout: 10000 });
    await panel.locator("tr", { hasText: "0x6091:02" }).waitFor({ timeout: 10000 });
  });

  await t.check("user units are enabled and disabled", async () => {
    await page.evaluate(() => (window.location.hash = "#/Navi/LayoutCfg/components/UnitSetting"));
    await page.getByTestId("unit-enable").click({ timeout: 15000 });
    await until(() => app.calls("SetUserUnitSetting").length > 0, 10000, "SetUserUnitSetting");
    await page.getByTestId("unit-disable").click({ timeout: 15000 });
    await until(() => app.calls("ResetUserUnitSetting").length > 0, 10000, "ResetUserUnitSetting");
  });

  await t.check("the factor group writes one byte of its object back whole", async () => {
    await page.evaluate(() => (window.location.hash = "#/Navi/LayoutCfg/components/FactorGroup"));
    await page.getByTestId("unit-60a800").filter({ hasText: "inc" }).waitFor({ timeout: 15000 });
    const input = page.getByTestId("power-60a800").locator("input");
    await input.fill("-3");
    await input.blur();
    await until(async () => (await app.control({ cmd: "get", od: "60A8:00" })).value === 0xfdb50000, 10000, "the drive's value");
    await page.getByTestId("unit-60a800").filter({ hasText: "10⁻³inc" }).waitFor({ timeout: 10000 });
  });
} catch (err) {
  broken = true;
  console.error(`params browser test: ${err?.message ?? err}`);
} finally {
  await app?.stop();
  app = null;
}

// The drive's own model has the standard DAT, whose position rows take
// their unit from the jog unit mode (in the factor-group DAT the factor
// group decides it instead).
try {
  app = await startApp({ ...opt, dialogs: [] });
  const { page } = app;
  await connect(app, "");
  const search = page.getByTestId("ix-search").locator("input");
  const row = (od) => page.locator(`.ix-row[data-od="${od}"]`);
  const unitOf = async (od) => {
    const sel = row(od).locator("select.ix-unit");
    return (await sel.count()) ? sel.inputValue() : "";
  };

  await t.check("a unit rule follows the object its trigger names", async () => {
    await app.control({ cmd: "set", od: "6091:03", value: 1 });
    await page.evaluate((h) => (window.location.hash = h), LIST);
    await search.fill("6064");
    await until(async () => (await unitOf("606400")) === "pulse", 15000, "the pulse unit");
    // The trigger's object changed from the list: the rule follows.
    await search.fill("609103");
    // A choice of the row's widget is its preset, written at once.
    await row("609103").locator(".ix-preset span").first().click();
    await row("609103").locator("select.ix-radio").selectOption("0");
    await until(async () => (await app.control({ cmd: "get", od: "6091:03" })).value === 0, 10000, "the drive's value");
    await search.fill("6064");
    await until(async () => (await unitOf("606400")) === "inc", 15000, "the inc unit");
  });
} catch (err) {
  broken = true;
  console.error(`params browser test: ${err?.message ?? err}`);
} finally {
  await app?.stop();
}
process.exit(t.report() && !broken ? 0 : 1);
