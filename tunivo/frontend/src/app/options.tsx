// Page-wide options of the root component (useMcApp).
import { createContext, useContext } from "react";
import type { Lang } from "./lang";

export interface McAppOptions {
  zoom: number;
  app_admin: boolean;
  collapsedWatchPannel: boolean;
  collapsedMenu: boolean;
  watchPannelWidth: number;
  appId: string;
  activeMenu: string;
}

export const defaultOptions = (zoom: number): McAppOptions => ({
  zoom,
  app_admin: false,
  collapsedWatchPannel: true,
  collapsedMenu: false,
  watchPannelWidth: 270,
  appId: "",
  activeMenu: "st",
});

export interface McApp extends McAppOptions {
  setAppOptions(o: Partial<McAppOptions>): void;
  reload(): void;
  backToHomeMenu(): void;
  setActiveMenu(key: string): void;
  freshLang(): Promise<void>;
  lang: Lang;
  defaultDpj: string;
  devDpj: unknown;
  freshDevDpj(): Promise<void>;
}

export const McAppContext = createContext<McApp | null>(null);

export function useMcApp(): McApp {
  const v = useContext(McAppContext);
  if (!v) throw new Error("useMcApp outside the root component");
  return v;
}

let idSeq = 0;
// A page-unique id.
export function randomId(): string {
  return `${Date.now().toString(36)}${(++idSeq).toString(36)}${Math.random().toString(36).slice(2, 6)}`;
}
