import type zh from "./start.zh-CN";

// English texts of the start screens: the same ids as the Chinese ones.
const en: Record<keyof typeof zh, string> = {
  "start.dat.unsupported": "Not supported",
  "start.dat.warn":
    "This model is not supported yet; please contact technical support. A wrong configuration file may cause the drive to malfunction.",
  "start.dat.giveUp": "Cancel",
  "start.dat.goOn": "Continue anyway",
  "start.dat.switchFailed": "Failed to switch the DAT",
  "start.reconnect.editTitle": "Servo commissioning - Connection settings",
  "start.reconnect.ok": "OK",
  "start.reconnect.config": "Connection settings",
  "start.reconnect.retry": "Reconnect",
  "start.reconnect.connected": "Connected",
  "start.reconnect.opFailed": "Operation failed",
} as const;

export default en;
