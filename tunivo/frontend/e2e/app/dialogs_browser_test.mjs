// Browser test of the file dialogs the page draws in serve mode: with no
// scripted dialogs the program asks the page, which browses the home folder
// through the program's listing. A project is saved where the user chose
// and opened again through the same dialog; what would leave the home
// folder is never offered.
// Prints "N passed, N failed"; exits 1 on any failure.
//
// node e2e/app/dialogs_browser_test.mjs --program BIN --drivesim BIN --browser CHROMIUM
import { existsSync, mkdirSync, realpathSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { checks, modal, parseArgs, startApp } from "./harness.mjs";

const opt = parseArgs(process.argv, ["program", "drivesim", "browser"]);
const t = checks();

const activeRow = (page) => page.locator(".start-recent tbody tr", { has: page.getByTestId("record-active") });
const entry = (dialog, name) => dialog.locator(`[data-testid="file-dialog-entry"][data-name="${name}"]`);
const entryNames = (dialog) =>
  dialog.getByTestId("file-dialog-entry").evaluateAll((els) => els.map((e) => e.getAttribute("data-name")));

let app;
let home = "";
try {
  app = await startApp({
    ...opt,
    dialogs: null,
    env: (work) => {
      home = join(work, "home");
      mkdirSync(join(home, "projects"), { recursive: true });
      writeFileSync(join(home, "projects", "notes.txt"), "not a package\n");
      mkdirSync(join(work, "outside"));
      writeFileSync(join(work, "outside", "theirs.tnprj"), "x");
      symlinkSync(join(work, "outside"), join(home, "escape"));
      return { HOME: home };
    },
  });
  const { page } = app;
  await page.evaluate(() => (window.location.hash = "#/Navi/LayoutStart"));
  const projects = realpathSync(join(home, "projects"));
  const saved = join(projects, "demo.tnprj");

  await t.check("an offline project is made to be saved", async () => {
    const offline = modal(page, "伺服调试-离线模式");
    await page.getByTestId("start-offline").click({ timeout: 15000 });
    await offline.getByTestId("offline-add").click({ timeout: 15000 });
    await offline.getByTestId("offline-enter").click();
    await activeRow(page).waitFor();
  });

  await t.check("saving opens the page's dialog at the home folder, offering nothing outside it", async () => {
    await page.getByTestId("record-save").click();
    const dialog = modal(page, "保存工程");
    await entry(dialog, "projects").waitFor();
    const path = (await dialog.getByTestId("file-dialog-path").textContent())?.trim();
    if (path !== realpathSync(home)) throw new Error(`starts at ${path}`);
    const names = await entryNames(dialog);
    if (names.includes("escape")) throw new Error(`offers ${JSON.stringify(names)}`);
    if (!(await dialog.getByTestId("file-dialog-up").isDisabled())) throw new Error("can go above the home folder");
  });

  await t.check("a name that is no base name is refused in place", async () => {
    const dialog = modal(page, "保存工程");
    await dialog.getByTestId("file-dialog-name").fill("../demo.tnprj");
    await dialog.locator(".ant-modal-footer .ant-btn-primary").click();
    await dialog.getByTestId("file-dialog-problem").filter({ hasText: "文件名不能包含" }).waitFor();
    if (!(await dialog.isVisible())) throw new Error("the dialog closed");
  });

  await t.check("the package is written where the user chose", async () => {
    const dialog = modal(page, "保存工程");
    await entry(dialog, "projects").click();
    await dialog.getByTestId("file-dialog-path").filter({ hasText: projects }).waitFor();
    // The filter shows packages only.
    if ((await entryNames(dialog)).length !== 0) throw new Error(`offers ${await entryNames(dialog)}`);
    await dialog.getByTestId("file-dialog-name").fill("demo.tnprj");
    await dialog.locator(".ant-modal-footer .ant-btn-primary").click();
    await dialog.waitFor({ state: "hidden" });
    await activeRow(page).filter({ hasText: "demo.tnprj" }).waitFor({ timeout: 20000 });
    if (!existsSync(saved)) throw new Error(`no package at ${saved}`);
  });

  await t.check("the saved package opens through the page's dialog", async () => {
    await activeRow(page).locator(".ant-tag-close-icon").click();
    await modal(page, "工程确认保存").getByTestId("close-direct").click();
    await activeRow(page).waitFor({ state: "detached" });

    await page.getByTestId("start-open").click();
    const dialog = modal(page, "打开文件");
    await entry(dialog, "projects").click({ timeout: 15000 });
    await entry(dialog, "demo.tnprj").click();
    await dialog.locator(".ant-modal-footer .ant-btn-primary").click();
    await dialog.waitFor({ state: "hidden" });
    // The chosen package reaches the program's open, whatever its drives say.
    let opened = [];
    for (let i = 0; i < 100 && !opened.includes(saved); i++) {
      await page.waitForTimeout(100);
      opened = app.calls("OpenNewDPJ").map((args) => args[0]);
    }
    if (!opened.includes(saved)) throw new Error(`OpenNewDPJ got ${JSON.stringify(opened)}`);
  });
} catch (err) {
  console.error(`dialogs browser test: ${err?.message ?? err}`);
} finally {
  await app?.stop();
}
process.exit(t.report() ? 0 : 1);
