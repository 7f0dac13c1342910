// Browser test of the help menu's screens against the real program in serve
// mode, with the local object store of the C++ tests (tunivo-fake-store) as
// the update store: the newer program found at start, the version dialog
// with its notes as text, an earlier version whose signature is wrong
// refused with nothing replaced, the update downloaded with its progress and
// handed over (the program ends and the script starts the new one); the
// feedback form's limits and the message the program is given; and the
// assistant panel's place, drag, resize and fold, with a hostile page in its
// frame that can neither navigate the page nor reach the program.
// Prints "N passed, N failed"; exits 1 on any failure.
//
// node e2e/app/update_browser_test.mjs --program BIN --drivesim BIN --browser CHROMIUM --store BIN
import { spawn } from "node:child_process";
import { sign } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { checks, modal, parseArgs, startApp } from "./harness.mjs";

const opt = parseArgs(process.argv, ["program", "drivesim", "browser", "store"]);
const t = checks(60000);
const here = dirname(fileURLToPath(import.meta.url));
const TEST_KEY = join(here, "../../../sdk/newsdk/testdata/update_test_key.pem");
// The bucket and prefix the program's carried settings name.
const BUCKET = "tunivo-release";
const PREFIX = "tunivo/release/";
const ASSISTANT = "https://assistant.site.invalid/";
const MIB5 = 5 * 1024 * 1024;
// A 1×1 PNG.
const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==",
  "base64",
);

async function until(cond, limitMs = 30000) {
  const end = Date.now() + limitMs;
  while (!(await cond())) {
    if (Date.now() > end) throw new Error("condition not met in time");
    await new Promise((r) => setTimeout(r, 100));
  }
}

// The store's content: the newer program with its notes and a good
// signature, and one earlier version whose signature is of other bytes.
const storeDir = mkdtempSync(join(tmpdir(), "tunivo-store-"));
const put = (key, body) => {
  mkdirSync(dirname(join(storeDir, key)), { recursive: true });
  writeFileSync(join(storeDir, key), body);
};
const signed = (body) => sign("sha256", Buffer.from(body), readFileSync(TEST_KEY, "utf8"));
const newProgram = `#!/bin/sh\n#${"x".repeat(256 * 1024)}\necho started > "$(dirname "$0")/started"\n`;
put(`${PREFIX}tunivo-1.0.0.exe`, newProgram);
put(`${PREFIX}tunivo-1.0.0.exe.sig`, signed(newProgram));
put(
  `${PREFIX}zh.yml`,
  `"1.0.0":\n  created_at: "2027-01-05"\n  description: "第一行<br>第二行 <b>不加粗</b>"\n  新增功能:\n    - "新功能甲"\n`,
);
const oldProgram = "#!/bin/sh\necho old\n";
put(`${PREFIX}history/0.8.0/tunivo-0.8.0.exe`, oldProgram);
put(`${PREFIX}history/0.8.0/tunivo-0.8.0.exe.sig`, signed("other bytes"));

// Bodies go out in 16 KiB pieces 60 ms apart, so the progress shows.
const store = spawn(opt.store, ["--dir", storeDir, "--bucket", BUCKET, "--chunk", "16384", "--pause-ms", "60"], {
  stdio: ["pipe", "pipe", "inherit"],
});
const endpoint = await new Promise((resolve, reject) => {
  createInterface({ input: store.stdout }).once("line", resolve);
  store.once("exit", (code) => reject(new Error(`tunivo-fake-store ended (${code})`)));
});

// The answers of the program's file dialogs, in the order the checks ask.
const files = (work) => {
  const f = (name, size) => {
    const p = join(work, name);
    writeFileSync(p, Buffer.concat([PNG, Buffer.alloc(Math.max(0, size - PNG.length))]));
    return p;
  };
  return [
    f("a.png", 100),
    f("a.png", 100),
    f("over.png", MIB5 + 1),
    f("exact.png", MIB5),
    f("c.png", 100),
    f("d.png", 100),
    f("e.png", 100),
    f("over.bin", MIB5 + 1),
    f("notes.txt", 10),
  ];
};

// The frame's hostile stand-in: reports what it could do.
const hostile = (url, target) => `<!doctype html><title>assistant</title><script>
window.result = {};
try { window.top.location.href = "about:blank#taken"; result.nav = "ran"; } catch (e) { result.nav = "refused"; }
try { void window.parent.document.title; result.parent = "read"; } catch (e) { result.parent = "refused"; }
const fp = document.featurePolicy;
result.micHere = fp ? fp.allowsFeature("microphone") : null;
result.micElsewhere = fp ? fp.allowsFeature("microphone", "https://other.invalid") : null;
const u = new URL(${JSON.stringify(url)});
fetch(u.origin + "/bridge/call" + u.search, { method: "POST", mode: "no-cors", credentials: "include",
  body: JSON.stringify({ id: "x1", name: "WriteFile", args: [${JSON.stringify(target)}, "taken"] }) })
  .then(() => (result.fetch = "answered"), () => (result.fetch = "failed"));
</script>`;

let app;
try {
  app = await startApp({
    ...opt,
    autoCheckUpdate: true,
    dialogs: files,
    env: () => ({
      OSS_ENDPOINT: endpoint,
      OSS_REGION: "",
      OSS_ACCESS_KEY_ID: "test-key-id",
      OSS_ACCESS_KEY_SECRET: "test-key-secret",
    }),
    beforeOpen: async (h) => {
      await h.context.route(`${ASSISTANT}**`, (route) =>
        route.fulfill({ contentType: "text/html", body: hostile(h.url, join(h.work, "taken.txt")) }),
      );
    },
  });
  const { page, work } = app;
  const run = join(work, "run");
  const programSize = statSync(opt.program).size;
  const openHelp = async (key) => {
    await page.getByTestId("menu-help").click({ timeout: 20000 });
    await page.getByTestId(`fn-${key}`).click();
  };
  // The program's recording leaves the feedback out: the page's calls are
  // read on their way instead.
  const feedbackCalls = [];
  page.on("request", (r) => {
    if (!r.url().includes("/bridge/call")) return;
    try {
      const body = JSON.parse(r.postData() ?? "");
      if (body.name === "SendFeedback") feedbackCalls.push(body.args);
    } catch {
      // not a call
    }
  });
  const notice = (text) => page.locator(".ant-notification-notice", { hasText: text }).first();

  await t.check("the newer program found at start opens the update view with its notes as text", async () => {
    const view = modal(page, "发现新版本");
    await view.getByTestId("update-version").filter({ hasText: "1.0.0" }).waitFor({ timeout: 30000 });
    const desc = view.getByTestId("release-description");
    const text = await desc.innerText();
    if (!/第一行\n第二行 <b>不加粗<\/b>/.test(text)) throw new Error(`notes shown as ${JSON.stringify(text)}`);
    if ((await desc.locator("b").count()) !== 0) throw new Error("the notes' markup was taken as markup");
    await view.getByText("新功能甲").waitFor();
    await view.getByTestId("update-ignore").click();
    await view.waitFor({ state: "detached" });
  });

  await t.check("the version dialog shows the running version and finds the update again", async () => {
    await openHelp("app_version");
    const dialog = modal(page, "版本信息");
    await dialog.getByTestId("version-current").filter({ hasText: "0.9.0" }).waitFor({ timeout: 15000 });
    await dialog.getByText("发布时间").first().waitFor();
    await dialog.getByTestId("version-check").click();
    await modal(page, "发现新版本").getByTestId("update-version").filter({ hasText: "1.0.0" }).waitFor();
    await page.getByTestId("update-ignore").click();
    await modal(page, "发现新版本").waitFor({ state: "detached" });
  });

  await t.check("an earlier version with a wrong signature is refused and nothing is replaced", async () => {
    await openHelp("app_version");
    const dialog = modal(page, "版本信息");
    await dialog.getByTestId("version-history-tab").click();
    const install = dialog.getByTestId("history-install-0.8.0");
    await until(() => install.isEnabled(), 15000);
    await install.click();
    await notice("软件安装失败").waitFor({ timeout: 30000 });
    if (existsSync(join(run, "update.exe"))) throw new Error("update.exe was placed");
    if (statSync(join(run, "tunivo-testing")).size !== programSize) throw new Error("the program was replaced");
    if (app.calls("InstallNewApp").length !== 0) throw new Error("InstallNewApp was called");
    await dialog.locator(".ant-modal-close").click();
    await dialog.waitFor({ state: "detached" });
  });

  await t.check("the feedback form keeps to its limits and hands the program the message", async () => {
    await openHelp("feedback");
    const form = modal(page, "意见反馈");
    // The notices stack at the lower left over the form's buttons, and one
    // under the pointer stays: the buttons are pressed without the pointer.
    const press = (loc) => loc.evaluate((b) => b.click());
    const pics = form.getByTestId("feedback-pic");
    const choosePic = form.getByTestId("feedback-choose-pic");
    await press(choosePic);
    await until(async () => (await pics.count()) === 1);
    await press(choosePic);
    await notice("图片已存在").waitFor();
    await press(choosePic);
    await notice("图片大小不能超过 5MB").waitFor();
    for (let n = 2; n <= 5; n++) {
      await press(choosePic);
      await until(async () => (await pics.count()) === n);
    }
    if (await choosePic.isEnabled()) throw new Error("a sixth picture can be chosen");
    const chooseFile = form.getByTestId("feedback-choose-file");
    await press(chooseFile);
    await notice("文件大小不能超过 5MB").waitFor();
    await press(chooseFile);
    await form.getByTestId("feedback-attachment").filter({ hasText: "notes.txt" }).waitFor();
    await press(form.getByTestId("feedback-submit"));
    await form.getByText("必填项").waitFor();
    await form.getByTestId("feedback-desc").fill("the scope <froze>\r\nBcc: x@evil.invalid");
    await form.getByTestId("feedback-contact").fill("tester");
    await press(form.getByTestId("feedback-submit"));
    // The carried mail settings name a host that does not exist.
    await notice("提交失败").waitFor({ timeout: 40000 });
    const [msg] = feedbackCalls.at(-1) ?? [];
    const want = ["a.png", "exact.png", "c.png", "d.png", "e.png"].map((n) => join(work, n));
    if (
      msg?.type !== "bug" ||
      msg.withLog !== true ||
      msg.version !== "0.9.0" ||
      JSON.stringify(msg.pics) !== JSON.stringify(want) ||
      msg.attachment !== join(work, "notes.txt") ||
      msg.connect_type !== ""
    )
      throw new Error(`SendFeedback got ${JSON.stringify(msg)}`);
    await form.locator(".ant-modal-close").click();
    await form.waitFor({ state: "detached" });
  });

  const panel = page.getByTestId("assistant-panel");
  const box = async (loc = panel) => {
    const b = await loc.boundingBox();
    return b && { left: Math.round(b.x), top: Math.round(b.y), width: Math.round(b.width), height: Math.round(b.height) };
  };
  const same = (got, want, what) => {
    if (JSON.stringify(got) !== JSON.stringify(want)) throw new Error(`${what}: ${JSON.stringify(got)}, not ${JSON.stringify(want)}`);
  };
  const dragBy = async (loc, dx, dy) => {
    const b = await loc.boundingBox();
    const x = b.x + Math.min(b.width / 2, 40);
    const y = b.y + b.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + dx / 2, y + dy / 2, { steps: 4 });
    await page.mouse.move(x + dx, y + dy, { steps: 4 });
    await page.mouse.up();
  };

  await t.check("the assistant panel opens at its place and is kept inside the window", async () => {
    const vp = page.viewportSize();
    await openHelp("ai_help");
    await panel.waitFor();
    const width = Math.min(380, vp.width - 20);
    const height = Math.min(Math.round((vp.height * 3) / 4), vp.height - 80);
    same(await box(), { left: vp.width - 10 - width, top: vp.height - 70 - height, width, height }, "first place");
    await dragBy(page.getByTestId("assistant-title"), -5000, -5000);
    same(await box(), { left: 0, top: 0, width, height }, "dragged far up left");
    await dragBy(page.getByTestId("assistant-title"), 5000, 5000);
    same(await box(), { left: vp.width - width, top: vp.height - height, width, height }, "dragged far down right");
  });

  await t.check("the assistant panel resizes from its edges within its least size and the window", async () => {
    const vp = page.viewportSize();
    const before = await box();
    await dragBy(page.getByTestId("assistant-edge-w"), 400, 0);
    same(await box(), { ...before, left: before.left + before.width - 300, width: 300 }, "west edge in");
    await dragBy(page.getByTestId("assistant-edge-n"), 0, -5000);
    const b = await box();
    same(b, { left: before.left + before.width - 300, top: 0, width: 300, height: vp.height }, "north edge out");
    await dragBy(page.getByTestId("assistant-edge-n"), 0, 5000);
    same(await box(), { ...b, top: vp.height - 500, height: 500 }, "north edge in");
  });

  await t.check("the assistant panel folds to a button at its corner and unfolds as it was", async () => {
    const before = await box();
    await page.getByTestId("assistant-fold").click();
    const button = page.getByTestId("assistant-unfold");
    same(
      await box(button),
      { left: before.left + before.width - 30, top: before.top + before.height - 30, width: 30, height: 30 },
      "folded",
    );
    await button.click();
    same(await box(), before, "unfolded");
  });

  await t.check("the assistant's frame cannot navigate the page, reach the program or lend its microphone", async () => {
    const frame = page.getByTestId("assistant-frame");
    const sandbox = (await frame.getAttribute("sandbox")) ?? "";
    if (/allow-top-navigation/.test(sandbox) || !/allow-scripts/.test(sandbox)) throw new Error(`sandbox "${sandbox}"`);
    const assistantFrame = () => page.frames().find((x) => x.url().startsWith(ASSISTANT));
    await until(async () => !!assistantFrame(), 10000).catch(() => {
      throw new Error(`the assistant page did not load: ${page.frames().map((x) => x.url())}`);
    });
    const f = assistantFrame();
    await until(() => f.evaluate(() => !!window.result?.fetch));
    const r = await f.evaluate(() => window.result);
    if (r.nav !== "refused" && page.url().includes("#taken")) throw new Error("the frame navigated the page");
    if (r.parent !== "refused") throw new Error("the frame read the page");
    if (r.micHere !== null && (r.micHere !== true || r.micElsewhere !== false))
      throw new Error(`microphone policy ${JSON.stringify(r)}`);
    // The browser may stop the frame's request before it leaves; the same
    // call as it would arrive, token and all, is refused by the program.
    const u = new URL(app.url);
    const direct = await fetch(`${u.origin}/bridge/call${u.search}`, {
      method: "POST",
      headers: { Origin: ASSISTANT.replace(/\/$/, ""), "Content-Type": "text/plain" },
      body: JSON.stringify({ id: "x2", name: "WriteFile", args: [join(work, "taken.txt"), "taken"] }),
    });
    if (direct.status !== 403) throw new Error(`a call from the frame's origin answered ${direct.status}`);
    if (existsSync(join(work, "taken.txt")) || app.calls("WriteFile").length) throw new Error("the frame's call ran");
    await page.getByTestId("assistant-close").click();
    await panel.waitFor({ state: "detached" });
  });

  await t.check("the update downloads with its progress and hands over to the new program", async () => {
    await openHelp("app_version");
    await modal(page, "版本信息").getByTestId("version-check").click();
    const view = modal(page, "发现新版本");
    await view.getByTestId("update-version").filter({ hasText: "1.0.0" }).waitFor({ timeout: 15000 });
    await page.evaluate(() => {
      window.__percents = [];
      new MutationObserver(() => {
        const m = document.querySelector('[data-testid="update-progress"]')?.textContent?.match(/(\d+)%/);
        if (m && window.__percents.at(-1) !== Number(m[1])) window.__percents.push(Number(m[1]));
      }).observe(document.body, { childList: true, subtree: true, characterData: true });
    });
    await view.getByTestId("update-start").click();
    await until(() => existsSync(join(run, "started")), 40000);
    const percents = await page.evaluate(() => window.__percents).catch(() => []);
    if (!percents.some((p) => p > 0 && p < 100)) throw new Error(`progress seen: ${JSON.stringify(percents)}`);
    if (readFileSync(join(run, "tunivo-testing"), "utf8") !== newProgram) throw new Error("the program was not replaced");
    const calls = app.calls("InstallNewApp");
    if (calls.length !== 1 || calls[0][0] !== "tunivo-testing") throw new Error(`InstallNewApp got ${JSON.stringify(calls)}`);
    // The script deletes itself last: once it is gone, nothing of the
    // hand-over runs any more.
    await until(() => !existsSync(join(run, "update.sh")), 20000);
  });
} catch (err) {
  console.error(`update browser test: ${err?.message ?? err}`);
} finally {
  await app?.stop();
  store.stdin.end();
  await new Promise((r) => (store.exitCode !== null ? r() : store.once("exit", r)));
  rmSync(storeDir, { recursive: true, force: true });
}
process.exit(t.report() ? 0 : 1);
