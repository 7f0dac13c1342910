// What the root component offers every screen.
export { getRootId, Root } from "./root";
export { useMcApp } from "./options";
export { runIxTabCloseFN, setIxTabCloseFN } from "./tab_close";
export {
  clearIVs,
  clearWaveMsg,
  delWaveMsg,
  evalODTrigger,
  getIV,
  getWaveMsg,
  lazyLoadIv,
  loadIvsRecords,
  wave_msg,
} from "../store";
