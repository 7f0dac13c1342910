// State kept per workspace tab, found again when the screen shows anew.
import { createContext, useCallback, useContext, useState, type SetStateAction } from "react";
import { getTabState, setTabState } from "../store/tab_state";

// The tab key of the device context; "app" outside any tab.
export const TabKeyContext = createContext("app");

export function useTabState<T>(key: string, initial: T | (() => T)): [T, (v: SetStateAction<T>) => void] {
  const tab = useContext(TabKeyContext);
  const [value, setValue] = useState<T>(() => {
    const kept = getTabState<T>(tab, key);
    if (kept.found) return kept.value as T;
    return typeof initial === "function" ? (initial as () => T)() : initial;
  });
  const set = useCallback(
    (v: SetStateAction<T>) => {
      setValue((prev) => {
        const next = typeof v === "function" ? (v as (p: T) => T)(prev) : v;
        setTabState(tab, key, next);
        return next;
      });
    },
    [tab, key],
  );
  return [value, set];
}
