// Chinese texts of the connection dialog's Bluetooth panel.
const zh = {
  "ble.panel": "扫描设备",
  "ble.found": "发现设备",
  "ble.failed": "扫描失败",
  "ble.col.index": "No.",
  "ble.col.module": "蓝牙模块",
  "ble.col.reason": "失败原因",
  "ble.reason.noFirmware": "无固件",
  "ble.reason.cantConnect": "蓝牙通讯失败",
  "ble.reason.cantInfo": "无法获取驱动器信息",
} as const;

export default zh;
