import type zh from "./frame_dialogs.zh-CN";

// English texts of the frame's command dialogs: the same ids as the Chinese ones.
const en: Record<keyof typeof zh, string> = {
  "fd.cancel": "Cancel",
  "fd.confirm": "Confirm",
  "fd.close": "Close",
  "fd.risk": "Risk warning",
  "fd.opFailed": "Operation failed",
  "fd.saveFailed": "Saving failed",
  "fd.saving": "Reading parameters",
  "fd.restart.failed": "Restart failed",
  "fd.din.input": "Digital input",
  "fd.mismatch.title": "Connection failed",
  "fd.model": "Drive model",
  "fd.sn": "Hardware serial number",
  "fd.dat": "Configuration file",
  "fd.station.title": "Change station number",
  "fd.station.label": "Station number",
  "fd.station.required": "The station number is required",
  "fd.step.restart": "Restart",
  "fd.step.ok": "succeeded",
  "fd.expert.title": "Expert mode",
} as const;

export default en;
