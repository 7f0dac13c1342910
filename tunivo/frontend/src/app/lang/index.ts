// The page's language catalogues. initIntlFN loads the catalogue of the UI
// language; intlFN formats a message outside React (helpers, notifications).
import { createIntl, createIntlCache, type IntlShape } from "react-intl";
import dayjs from "dayjs";
import "dayjs/locale/zh-cn";
import type { MessageId } from "./zh-CN";

export type { MessageId } from "./zh-CN";
export type Lang = "zh-CN" | "en-US";

const cache = createIntlCache();
let current: IntlShape | null = null;
let currentLang: Lang = "zh-CN";

// "en-US" gives English; anything else, Chinese.
export function pickLang(lang: unknown): Lang {
  return lang === "en-US" ? "en-US" : "zh-CN";
}

export async function loadCatalog(lang: Lang): Promise<Record<MessageId, string>> {
  const mod = lang === "en-US" ? await import("./en-US") : await import("./zh-CN");
  return mod.default;
}

export async function initIntlFN(lang: unknown): Promise<IntlShape> {
  const l = pickLang(lang);
  const messages = await loadCatalog(l);
  current = createIntl({ locale: l, messages, defaultLocale: "zh-CN", onError: () => undefined }, cache);
  currentLang = l;
  dayjs.locale(l === "en-US" ? "en" : "zh-cn");
  return current;
}

export function getIntl(): IntlShape | null {
  return current;
}

export function getLang(): Lang {
  return currentLang;
}

// The text of a message id; the id itself while no catalogue is loaded.
export function intlFN(id: MessageId, values?: Record<string, string | number>): string {
  if (!current) return id;
  return current.formatMessage({ id }, values) as string;
}
