// The group event and the workspace command event.
import { useEffect } from "react";
import { HUB_FN, HUB_GRP, hub } from "../services/hub";

export type FnWord = "save" | "close" | "restart" | "direct" | "start" | "save_as" | "feedback" | "restart_ok";

export const emitGrp = () => hub.emit(HUB_GRP);
export function useGrpEvent(fn: () => void): void {
  useEffect(() => hub.on(HUB_GRP, fn), [fn]);
}

export const emitFn = (word: FnWord) => hub.emit(HUB_FN, word);
// The last command word raised, until cleared.
export const lastFn = (): FnWord | undefined => hub.lastOf(HUB_FN)?.[0] as FnWord | undefined;
export const clearFn = () => hub.clearLast(HUB_FN);
export function useFnEvent(fn: (word: FnWord) => void): void {
  useEffect(() => hub.on(HUB_FN, fn), [fn]);
}
