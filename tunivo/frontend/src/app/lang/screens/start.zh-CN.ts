// Chinese texts of the start screens.
const zh = {
  "start.dat.unsupported": "暂不支持",
  "start.dat.warn": "上位机暂不支持此型号，请联系技术支持确认。错误的配置文件可能会导致使用异常。",
  "start.dat.giveUp": "放弃",
  "start.dat.goOn": "仍要继续",
  "start.dat.switchFailed": "切换dat失败",
  "start.reconnect.editTitle": "伺服调试-配置修改",
  "start.reconnect.ok": "确定",
  "start.reconnect.config": "通讯配置",
  "start.reconnect.retry": "重新连接",
  "start.reconnect.connected": "连接成功",
  "start.reconnect.opFailed": "操作失败",
} as const;

export default zh;
