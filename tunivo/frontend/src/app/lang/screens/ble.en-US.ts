import type zh from "./ble.zh-CN";

// English texts of the connection dialog's Bluetooth panel.
const en: Record<keyof typeof zh, string> = {
  "ble.panel": "Scan devices",
  "ble.found": "Devices found",
  "ble.failed": "Scan failed",
  "ble.col.index": "No.",
  "ble.col.module": "Bluetooth module",
  "ble.col.reason": "Reason",
  "ble.reason.noFirmware": "No firmware",
  "ble.reason.cantConnect": "Bluetooth communication failed",
  "ble.reason.cantInfo": "Cannot read the drive's information",
};

export default en;
