// Browser test of the start page's "open a package" button with the
// program's scripted dialogs: an offline project is saved, closed, and
// opened again through the package dialog, which the program asks for with
// the package filter; a cancelled dialog opens nothing.
// Prints "N passed, N failed"; exits 1 on any failure.
//
// node e2e/app/files_browser_test.mjs --program BIN --drivesim BIN --browser CHROMIUM
import { existsSync } from "node:fs";
import { join } from "node:path";
import { checks, modal, parseArgs, startApp, until } from "./harness.mjs";

const opt = parseArgs(process.argv, ["program", "drivesim", "browser"]);
const t = checks();

const activeRow = (page) => page.locator(".start-recent tbody tr", { has: page.getByTestId("record-active") });

let app;
try {
  app = await startApp({
    ...opt,
    // The save's path, the package chosen to open, then a cancelled open.
    dialogs: (work) => [join(work, "pkg.tnprj"), join(work, "pkg.tnprj"), ""],
  });
  const { page, work } = app;
  const saved = join(work, "pkg.tnprj");
  await page.evaluate(() => (window.location.hash = "#/Navi/LayoutStart"));

  await t.check("an offline project is saved and closed", async () => {
    const offline = modal(page, "伺服调试-离线模式");
    await page.getByTestId("start-offline").click({ timeout: 15000 });
    await offline.getByTestId("offline-add").click({ timeout: 15000 });
    await offline.getByTestId("offline-enter").click();
    await activeRow(page).waitFor();
    await page.getByTestId("record-save").click();
    await activeRow(page).filter({ hasText: "pkg.tnprj" }).waitFor({ timeout: 20000 });
    if (!existsSync(saved)) throw new Error(`no package at ${saved}`);
    await activeRow(page).locator(".ant-tag-close-icon").click();
    await modal(page, "工程确认保存").getByTestId("close-direct").click();
    await activeRow(page).waitFor({ state: "detached" });
  });

  await t.check('"open a package" opens the package the dialog chose', async () => {
    await page.getByTestId("start-open").click();
    await until(() => app.calls("OpenNewDPJ").some((args) => args[0] === saved));
    const asked = app.calls("OpenFileDir");
    if (asked.length !== 1 || asked[0][0] !== "") throw new Error(`OpenFileDir got ${JSON.stringify(asked)}`);
    await activeRow(page).filter({ hasText: "pkg.tnprj" }).waitFor({ timeout: 20000 });
    if (await modal(page, "打开失败").count()) throw new Error("the open failed");
  });

  await t.check("a cancelled package dialog opens nothing", async () => {
    const opens = app.calls("OpenNewDPJ").length;
    await page.getByTestId("start-open").click();
    await until(() => app.calls("OpenFileDir").length === 2);
    // A faulty page would send its open right after the dialog's answer;
    // a short grace lets it show. (An absence has no event to wait for.)
    await page.evaluate(() => new Promise((r) => setTimeout(r, 500)));
    if (app.calls("OpenNewDPJ").length !== opens) throw new Error("a cancelled dialog opened a package");
    if (await modal(page, "打开失败").count()) throw new Error("a cancel was shown as a failure");
  });
} catch (err) {
  console.error(`files browser test: ${err?.message ?? err}`);
} finally {
  await app?.stop();
}
process.exit(t.report() ? 0 : 1);
