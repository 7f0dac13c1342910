// Opening and closing workspace tabs against the store, with the close
// checks the screens registered.
import { runIxTabCloseFN } from "../../../app/tab_close";
import { notifyError } from "../../../services/notify";
import { intlFN } from "../../../app/lang";
import { store } from "../../../store";
import { RunningTab } from "../../../store/models/small";
import { tabKey } from "../../start/reconnect";
import { activate, closeWithChecks, moveTab, openExclusive, removeTabs, type CloseVariant, type Pane } from "./tabs_model";

const tabs = () => store.getState().RunningTab;
const set = (s: ReturnType<typeof tabs>) => store.dispatch(RunningTab.actions.set(s));

// The tabs shown in floating windows; opening one of them again keeps it
// there rather than showing its screen twice.
export const poppedTabs = new Set<string>();

export async function openFunctionTab(deviceId: number | null, fnKey: string): Promise<boolean> {
  const d = store.getState().servCFG.dtxs.find((x) => x?.no === deviceId);
  if (!d) {
    notifyError(`${intlFN("frame.cmd.deviceNotFound")} ${deviceId ?? ""}`);
    return false;
  }
  if (poppedTabs.has(tabKey(d, fnKey))) return true;
  const next = await openExclusive(tabs(), tabKey(d, fnKey), runIxTabCloseFN);
  if (!next) return false;
  set(next);
  return true;
}

export async function closeTabs(key: string, variant: CloseVariant): Promise<void> {
  set(await closeWithChecks(tabs(), key, variant, runIxTabCloseFN));
}

export const moveTabTo = (key: string, to: Pane) => set(moveTab(tabs(), key, to));
export const activateTab = (key: string) => set(activate(tabs(), key));
// A tab that leaves the panes for a floating window; its screen stays.
export const detachTab = (key: string) => set(removeTabs(tabs(), [key]));
