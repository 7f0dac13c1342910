// The application state store and the page-wide value and waveform stores.
import { configureStore } from "@reduxjs/toolkit";
import { GetOdVal } from "../binding/app";
import { hub } from "../services/hub";
import { datIXs } from "./models/dat_ixs";
import { servCFG } from "./models/serv_cfg";
import {
  activeMenu,
  blockMisMatch,
  cmdActiveTab,
  fault,
  groupCFG,
  hideModal,
  motorCFG,
  reStartLoading,
  RunningTab,
  sysMsg,
  turnOffCFG,
  waveCFG,
} from "./models/small";
import { clearTabStates } from "./tab_state";
import { IvStore } from "./iv_store";
import { WaveStore } from "./wave_store";
import { evalTrigger, storeSources } from "../services/trigger";

export const models = {
  servCFG,
  RunningTab,
  datIXs,
  groupCFG,
  fault,
  motorCFG,
  waveCFG,
  turnOffCFG,
  sysMsg,
  hideModal,
  activeMenu,
  cmdActiveTab,
  blockMisMatch,
  reStartLoading,
};

export function makeStore() {
  return configureStore({
    reducer: {
      servCFG: servCFG.reducer,
      RunningTab: RunningTab.reducer,
      datIXs: datIXs.reducer,
      groupCFG: groupCFG.reducer,
      fault: fault.reducer,
      motorCFG: motorCFG.reducer,
      waveCFG: waveCFG.reducer,
      turnOffCFG: turnOffCFG.reducer,
      sysMsg: sysMsg.reducer,
      hideModal: hideModal.reducer,
      activeMenu: activeMenu.reducer,
      cmdActiveTab: cmdActiveTab.reducer,
      blockMisMatch: blockMisMatch.reducer,
      reStartLoading: reStartLoading.reducer,
    },
    // Waveforms and snapshots are large plain data: the dev checks would walk them.
    middleware: (get) => get({ serializableCheck: false, immutableCheck: false }),
  });
}

export type AppStore = ReturnType<typeof makeStore>;
export type RootState = ReturnType<AppStore["getState"]>;
export type AppDispatch = AppStore["dispatch"];

export const store = makeStore();

// The project's reset: its configuration, the list views, the groups, the
// dialogs not to show again and the oscilloscope, in that order; the tabs'
// kept states go with the configuration.
export function resetServCFG(dispatch: AppDispatch = store.dispatch): void {
  dispatch(servCFG.actions.reset());
  dispatch(datIXs.actions.reset());
  dispatch(groupCFG.actions.reset());
  dispatch(hideModal.actions.reset());
  dispatch(waveCFG.actions.reset());
  clearTabStates();
}

export const waveStore = new WaveStore();
export const ivStore = new IvStore({ hub, read: (no, od) => GetOdVal(no, od), onClear: () => waveStore.clear() });

export const getIV = (ident: string) => ivStore.get(ident);
export const lazyLoadIv = (no: number, od: number) => ivStore.lazyLoad(no, od);
export const loadIvsRecords = (records: unknown) => ivStore.loadRecords(records);
export const clearIVs = () => ivStore.clear();
export const getWaveMsg = (no: number) => waveStore.get(no);
export const delWaveMsg = (no: number) => waveStore.del(no);
export const clearWaveMsg = () => waveStore.clear();
export const wave_msg = waveStore;

// Evaluates a trigger head of a formula rule for a device (null: a value it
// needs is being read).
export const evalODTrigger = (no: number, trigger: string, known?: Record<number, unknown>) =>
  evalTrigger(no, trigger, known, storeSources(getIV, lazyLoadIv));
