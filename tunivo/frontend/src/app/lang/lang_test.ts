/// <reference types="vite/client" />
import { describe, expect, it } from "vitest";
import enUS from "./en-US";
import { initIntlFN, intlFN, pickLang } from "./index";
import zhCN, { shellTexts } from "./zh-CN";

// Every screen's texts live in a module of their own; an id used twice would
// silently hide one of them in the merged catalogue.
const screenModules = import.meta.glob<{ default: Record<string, string> }>("./screens/*.zh-CN.ts", { eager: true });

describe("catalogues", () => {
  it("carry the same message ids, none empty", () => {
    expect(Object.keys(enUS).sort()).toEqual(Object.keys(zhCN).sort());
    for (const [id, text] of [...Object.entries(zhCN), ...Object.entries(enUS)]) expect(text, id).not.toBe("");
  });

  it("take each id from one screen module only", () => {
    const seen = new Map<string, string>(Object.keys(shellTexts).map((id) => [id, "zh-CN.ts"]));
    for (const [file, mod] of Object.entries(screenModules)) {
      for (const id of Object.keys(mod.default)) {
        expect(seen.get(id), `${id} in ${file}`).toBeUndefined();
        seen.set(id, file);
      }
    }
  });

  it.each([
    ["zh-CN", "zh-CN"],
    ["en-US", "en-US"],
    ["EN", "zh-CN"],
    [null, "zh-CN"],
    ["fr-FR", "zh-CN"],
  ])("language %j picks the %s catalogue", (lang, want) => {
    expect(pickLang(lang)).toBe(want);
  });

  it("writes English without Chinese characters or full-width punctuation", () => {
    const cjk = /[\u3000-\u303f\u3400-\u9fff\uff00-\uffef]/;
    for (const [id, text] of Object.entries(enUS)) expect(cjk.test(text), `${id}: ${text}`).toBe(false);
  });

  it.each([
    ["zh-CN", 1, "1 台"],
    ["zh-CN", 3, "3 台"],
    ["en-US", 1, "1 device"],
    ["en-US", 3, "3 devices"],
  ])("counts scanned devices in %s: %i", async (lang, n, want) => {
    await initIntlFN(lang);
    expect(intlFN("scan.unit", { n })).toBe(want);
  });

  it("formats texts as they stand once loaded", async () => {
    await initIntlFN("zh-CN");
    expect(intlFN("common.reloading")).toBe("刷新中...");
    expect(intlFN("op.NG_PATH")).toBe("找不到对应工程文件,请检查文件名称及格式，然后重试");
    await initIntlFN("en-US");
    expect(intlFN("common.error.title")).toBe("Error");
  });
});
