// Browser test of the page's shell against the real program: the catalogue
// of the program's language, Space and Enter that never press a button, and
// the page zoom kept in browser storage.
// Prints "N passed, N failed"; exits 1 on any failure.
//
// node e2e/app/shell_browser_test.mjs --program BIN --drivesim BIN --browser CHROMIUM
import { checks, parseArgs, startApp } from "./harness.mjs";

const opt = parseArgs(process.argv, ["program", "drivesim", "browser"]);

// A check reloads the page twice; a loaded machine needs more than the default bound.
const t = checks(120000);
let app;
try {
  app = await startApp(opt);
  const { page } = app;
  const openStart = async () => {
    await page.evaluate(() => (window.location.hash = "#/Navi/LayoutStart"));
    await page.getByTestId("start-online").waitFor({ timeout: 60000 });
  };
  await openStart();

  await t.check("the page shows the catalogue of the program's language", async () => {
    const text = (await page.getByTestId("start-online").textContent())?.trim();
    if (text !== "在线模式") throw new Error(`button reads ${JSON.stringify(text)}`);
  });

  await t.check("Space and Enter on a focused button press nothing", async () => {
    const button = page.getByTestId("start-online");
    await button.evaluate((el) => {
      window.__clicks = 0;
      el.addEventListener("click", () => window.__clicks++, true);
    });
    await button.focus();
    await page.keyboard.press("Enter");
    await page.keyboard.press(" ");
    // A real click after the keys: any click the keys caused came before it.
    await button.click();
    await page.waitForFunction(() => window.__clicks >= 1);
    const clicks = await page.evaluate(() => window.__clicks);
    if (clicks !== 1) throw new Error(`${clicks} clicks, want the mouse's one`);
  });

  await t.check("the zoom comes from browser storage and scales the page to fill the window", async () => {
    const rootStyle = () =>
      page.evaluate(() => {
        const s = document.getElementById("root").style;
        return { transform: s.transform, width: s.width, height: s.height, stored: localStorage.getItem("mc_zoom") };
      });
    await page.evaluate(() => localStorage.setItem("mc_zoom", "80"));
    await page.reload();
    await openStart();
    const scaled = await rootStyle();
    const want = { transform: "scale(0.8)", width: "125%", height: "125%", stored: "80" };
    if (JSON.stringify(scaled) !== JSON.stringify(want)) throw new Error(`got ${JSON.stringify(scaled)}`);

    await page.evaluate(() => localStorage.setItem("mc_zoom", "abc"));
    await page.reload();
    await openStart();
    const plain = await rootStyle();
    if (plain.transform !== "" || plain.stored !== "100") throw new Error(`got ${JSON.stringify(plain)}`);
  });
} catch (err) {
  console.error(`shell browser test: ${err?.message ?? err}`);
} finally {
  await app?.stop();
}
process.exit(t.report() ? 0 : 1);
