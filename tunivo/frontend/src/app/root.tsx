// The root component: language, value and waveform stores, page options and
// the listeners of the program's value events.
import { ConfigProvider, Spin } from "antd";
import enUS from "antd/locale/en_US";
import zhCN from "antd/locale/zh_CN";
import { Suspense, useCallback, useEffect, useMemo, useState, type ReactNode } from "react";
import { RawIntlProvider, type IntlShape } from "react-intl";
import { Provider } from "react-redux";
import { GetAppLang, GetDevDPJ, GetOsDpj } from "../binding/app";
import { StartRuntime } from "../runtime";
import { log } from "../services/logger";
import { store } from "../store";
import { findRoute, useRoutePath } from "../routes";
import { ParamListPrefetch } from "../pages/params/list_rows";
import { PageFileDialogs } from "./file_dialog";
import { installKeyGuard } from "./keyguard";
import { initIntlFN, intlFN, pickLang, type Lang } from "./lang";
import { defaultOptions, McAppContext, randomId, type McApp, type McAppOptions } from "./options";
import { subscribeRootEvents } from "./root_events";
import { readZoom, writeZoom, zoomStyle } from "./zoom";

const RELOAD_SPIN_MS = 1000;

export const getRootId = (): HTMLElement | null => document.getElementById("root");

function langOf(reply: unknown): Lang {
  if (typeof reply === "string") return pickLang(reply);
  return pickLang((reply as { data?: unknown } | null)?.data);
}

export function Root({ children }: { children?: ReactNode }) {
  const [intl, setIntl] = useState<IntlShape | null>(null);
  const [lang, setLang] = useState<Lang>("zh-CN");
  const [options, setOptions] = useState<McAppOptions>(() => defaultOptions(readZoom()));
  const [defaultDpj, setDefaultDpj] = useState("");
  const [devDpj, setDevDpj] = useState<unknown>(null);
  const [reloading, setReloading] = useState(false);

  const freshLang = useCallback(async () => {
    const reply = await GetAppLang().catch(() => null);
    const l = langOf(reply);
    const i = await initIntlFN(l);
    setLang(l);
    setIntl(i);
  }, []);

  // The current project itself; null while none is open ("NG_DEV_DPJ").
  const freshDevDpj = useCallback(async () => {
    const r = await GetDevDPJ().catch(() => null);
    setDevDpj(r && r.ok ? r.data : null);
  }, []);

  const reload = useCallback(() => {
    setReloading(true);
    setTimeout(() => {
      setReloading(false);
      setOptions((o) => ({ ...o, appId: randomId() }));
    }, RELOAD_SPIN_MS);
  }, []);

  useEffect(() => {
    log.debug("page start");
    StartRuntime().catch(() => undefined);
    const offEvents = subscribeRootEvents(reload);
    const offKeys = installKeyGuard();
    freshLang();
    GetOsDpj()
      .then((p) => setDefaultDpj(typeof p === "string" ? p : ""))
      .catch(() => undefined);
    return () => {
      offEvents();
      offKeys();
    };
  }, [freshLang, reload]);

  useEffect(() => {
    writeZoom(options.zoom);
    const el = getRootId();
    if (el) Object.assign(el.style, zoomStyle(options.zoom));
  }, [options.zoom]);

  const app: McApp = useMemo(
    () => ({
      ...options,
      setAppOptions: (o) => setOptions((prev) => ({ ...prev, ...o })),
      reload,
      backToHomeMenu: () => setOptions((prev) => ({ ...prev, activeMenu: "st" })),
      setActiveMenu: (key) => setOptions((prev) => ({ ...prev, activeMenu: key })),
      freshLang,
      lang,
      defaultDpj,
      devDpj,
      freshDevDpj,
    }),
    [options, reload, freshLang, lang, defaultDpj, devDpj, freshDevDpj],
  );

  // Nothing renders before the catalogue is there.
  if (!intl) return null;
  return (
    <Provider store={store}>
      <RawIntlProvider value={intl}>
        <ConfigProvider locale={lang === "en-US" ? enUS : zhCN}>
          <McAppContext.Provider value={app}>
            <Spin spinning={reloading} fullscreen description={intlFN("common.reloading")} />
            {children ?? <RouteOutlet />}
            <PageFileDialogs />
            <ParamListPrefetch />
          </McAppContext.Provider>
        </ConfigProvider>
      </RawIntlProvider>
    </Provider>
  );
}

function RouteOutlet() {
  const path = useRoutePath();
  const Page = findRoute(path)?.component;
  if (!Page) return null;
  return (
    <Suspense fallback={null}>
      <Page />
    </Suspense>
  );
}
