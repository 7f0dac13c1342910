// The route table and a small hash router: one index.html, the route after "#".
import { lazy, useSyncExternalStore, type ComponentType, type LazyExoticComponent } from "react";

export interface Route {
  path: string;
  // The page module; screens not built yet have none.
  component?: LazyExoticComponent<ComponentType>;
}

const CFG = "Navi/LayoutCfg/components/";
const FNS = "Navi/NaviFns/components/";

// Every page a user reaches, by its path; the components of dialogs, charts
// and tables are built with their screens and have no route of their own.
export const routes: Route[] = [
  { path: "/", component: lazy(() => import("./pages/navi")) },
  { path: "Navi", component: lazy(() => import("./pages/navi")) },
  { path: "Navi/LayoutStart", component: lazy(() => import("./pages/start")) },
  { path: "Navi/LayoutCfg", component: lazy(() => import("./pages/navi/workspace")) },
  { path: CFG + "DatIXs", component: lazy(() => import("./pages/params/dat_ixs")) },
  { path: CFG + "IxGroup", component: lazy(() => import("./pages/params/ix_group")) },
  { path: CFG + "UnitSetting", component: lazy(() => import("./pages/params/unit_setting")) },
  { path: CFG + "FactorGroup", component: lazy(() => import("./pages/params/factor_group")) },
  { path: CFG + "WavePro", component: lazy(() => import("./pages/wave")) },
  { path: CFG + "MotorSetting", component: lazy(() => import("./pages/motor/motor_setting")) },
  { path: CFG + "CommandSetting", component: lazy(() => import("./pages/motor/command_setting")) },
  { path: CFG + "IoCfg", component: lazy(() => import("./pages/motor/io_cfg")) },
  { path: CFG + "Gantry", component: lazy(() => import("./pages/motor/gantry")) },
  { path: CFG + "PositionTable", component: lazy(() => import("./pages/motor/position_table")) },
  { path: CFG + "TryPosition", component: lazy(() => import("./pages/tuning/try_position")) },
  { path: CFG + "Tune/On", component: lazy(() => import("./pages/tuning/tune_on")) },
  { path: CFG + "Tune/Off", component: lazy(() => import("./pages/tuning/tune_off")) },
  { path: CFG + "Fault", component: lazy(() => import("./pages/faults/fault_screen")) },
  { path: CFG + "FaultV2", component: lazy(() => import("./pages/faults/fault_v2")) },
  ...["InstallGuid"].map((p) => ({ path: CFG + p })),
  { path: FNS + "AppVersion", component: lazy(() => import("./pages/update").then((m) => ({ default: m.AppVersionPage }))) },
  { path: FNS + "Feedback", component: lazy(() => import("./pages/update").then((m) => ({ default: m.FeedbackPage }))) },
  { path: FNS + "FirmwareBrush", component: lazy(() => import("./pages/firmware")) },
  { path: FNS + "DatParamSetting", component: lazy(() => import("./pages/params/dat_param_setting")) },
  { path: FNS + "FactoryReset", component: lazy(() => import("./pages/faults/factory_reset")) },
  { path: FNS + "AiHelp", component: lazy(() => import("./pages/update").then((m) => ({ default: m.AiHelpPage }))) },
  { path: "app/lang" },
  // The frame's commands on a bare page, for the browser tests.
  { path: "test/frame-commands", component: lazy(() => import("./pages/navi/commands/test_page")) },
];

export function currentPath(hash: string): string {
  const p = hash.replace(/^#\/?/, "").split("?")[0];
  return p === "" ? "/" : p;
}

function subscribe(cb: () => void): () => void {
  window.addEventListener("hashchange", cb);
  return () => window.removeEventListener("hashchange", cb);
}

export function useRoutePath(): string {
  return useSyncExternalStore(subscribe, () => currentPath(window.location.hash));
}

export function navigate(path: string): void {
  window.location.hash = path === "/" ? "#/" : `#/${path}`;
}

export function findRoute(path: string): Route | undefined {
  return routes.find((r) => r.path === path);
}
