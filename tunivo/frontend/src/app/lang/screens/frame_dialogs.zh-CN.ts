// Chinese texts of the frame's command dialogs that the frame's own
// catalogue lacks.
const zh = {
  "fd.cancel": "取消",
  "fd.confirm": "确认",
  "fd.close": "关闭",
  "fd.risk": "风险提示",
  "fd.opFailed": "操作失败",
  "fd.saveFailed": "存储失败",
  "fd.saving": "正在读取参数",
  "fd.restart.failed": "重启失败",
  "fd.din.input": "数字输入",
  "fd.mismatch.title": "连接失败",
  "fd.model": "驱动器型号",
  "fd.sn": "硬件序列号",
  "fd.dat": "配置文件",
  "fd.station.title": "修改站号",
  "fd.station.label": "站号",
  "fd.station.required": "站号必填",
  "fd.step.restart": "重启",
  "fd.step.ok": "成功",
  "fd.expert.title": "专家模式",
} as const;

export default zh;
