// Browser test of the start page against the real program: the simulated
// drive's port is offered and a scan finds the drive. The program is given a
// scripted save dialog for the steps that follow a found drive.
// Prints "N passed, N failed"; exits 1 on any failure.
//
// node e2e/app/start_browser_test.mjs --program BIN --drivesim BIN --browser CHROMIUM
import { join } from "node:path";
import { checks, parseArgs, startApp } from "./harness.mjs";

const opt = parseArgs(process.argv, ["program", "drivesim", "browser"]);
const SAVED_NAME = "e2e_project";

// The system's port listing reads sysfs, where a pseudo-terminal has no
// device; the page is told of the simulated drive's line the way a USB
// adapter would be listed, and everything else comes from the program.
function offerPty(pty) {
  const calls = new Set();
  const origFetch = window.fetch.bind(window);
  window.fetch = (input, init) => {
    try {
      const body = init && typeof init.body === "string" ? JSON.parse(init.body) : null;
      if (body && body.name === "ListCOMs") calls.add(body.id);
    } catch {
      // not a call
    }
    return origFetch(input, init);
  };
  const origAdd = EventSource.prototype.addEventListener;
  EventSource.prototype.addEventListener = function (type, listener, options) {
    if (type !== "result") return origAdd.call(this, type, listener, options);
    return origAdd.call(
      this,
      type,
      (e) => {
        let r;
        try {
          r = JSON.parse(e.data);
        } catch {
          return listener(e);
        }
        if (!r || !calls.has(r.id) || !r.value || typeof r.value !== "object") return listener(e);
        calls.delete(r.id);
        const ports = r.value.ok && r.value.data && typeof r.value.data === "object" ? r.value.data : {};
        const value = { ok: true, data: { ...ports, [pty]: "" } };
        listener(new MessageEvent("result", { data: JSON.stringify({ ...r, value }) }));
      },
      options,
    );
  };
}

const t = checks();
let app;
try {
  app = await startApp({
    program: opt.program,
    drivesim: opt.drivesim,
    browser: opt.browser,
    dialogs: (work) => [join(work, "projects", `${SAVED_NAME}.tnprj`)],
    beforeOpen: async (h) => {
      await h.page.addInitScript(offerPty, h.pty);
    },
  });
  const { page, pty } = app;
  await page.evaluate(() => (window.location.hash = "#/Navi/LayoutStart"));
  await page.getByTestId("start-online").waitFor({ timeout: 15000 });

  await t.check("the connection dialog offers the simulated drive's port", async () => {
    await page.getByTestId("start-online").click();
    await page.getByTestId("conn-port").locator(".ant-select").click();
    await page.locator(".ant-select-item-option", { hasText: pty }).first().click();
    await page.getByTestId("conn-port").filter({ hasText: pty }).waitFor();
  });

  await t.check("a scan finds the drive", async () => {
    await page.getByTestId("scan-start").click();
    await page.getByTestId("scan-done").waitFor({ timeout: 25000 });
    await page.locator(".scan-found").locator("tbody tr").first().waitFor();
  });

} catch (err) {
  console.error(`start browser test: ${err?.message ?? err}`);
} finally {
  await app?.stop();
}
process.exit(t.report() ? 0 : 1);
