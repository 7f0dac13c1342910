// Chinese texts of the faults screens.
const zh = {
  // Texts the update dialogs use as well
  "faults.shared.failed": "失败",
  "faults.shared.confirm": "确认",
  "faults.shared.close": "关闭",
  "faults.shared.status": "状态",

  // Stop and reset control of the function bar
  "faults.stop.entry": "急停/复位",
  "faults.stop.stop": "急停",
  "faults.stop.reset": "急停复位",
  "faults.stop.notEnabled": "未使能,急停无效",
  "faults.stop.readFailed": "急停状态获取失败",
  "faults.stop.statusFailed": "状态获取失败",
  "faults.stop.done": "急停成功",
  "faults.stop.failed": "急停失败,请检查数字输入是否配置了【使能】功能",
  "faults.stop.releaseTimeout": "松轴超时",
  "faults.stop.statusWordFailed": "状态状态字失败",
  "faults.stop.resetFailed": "复位失败，请检查数字输入是否配置了【使能】 【紧急停止】功能",

  // Digital inputs that stand in the way of a stop or a reset
  "faults.din.input": "数字输入",
  "faults.din.enable": "配置了【使能】功能",
  "faults.din.quickStop": "配置了【紧急停止】功能",
  "faults.din.faultReset": "配置了【复位故障】功能",
  "faults.din.stopHint": "因此无法通过按钮控制急停，请手动取消IO使能、紧急停止后重试。",
  "faults.din.stopWarn": "取消后将无法通过IO使能/急停驱动器，如有需要请手动重新配置！",
  "faults.din.resetHint": "因此无法通过按钮复位故障，请手动取消IO使能、复位故障后重试。",
  "faults.din.resetWarn": "取消后将无法通过IO使能/复位驱动器，如有需要请手动重新配置！",
  "faults.din.attention": "请注意",
  "faults.din.ok": "确定",
  "faults.din.clearAll": "一键取消",
  "faults.din.clearFailed": "操作失败",

  // Fault reset
  "faults.reset.button": "复位",
  "faults.reset.done": "复位成功",
  "faults.reset.failed": "复位失败",
  "faults.reset.notTaken": "复位失败,请确保数字输入没有配置【复位故障】或 【使能】功能",

  // Factory reset
  "faults.factory.title": "恢复出厂",
  "faults.factory.ask": "恢复出厂后，设备将自动重启，请确认是否继续？",
  "faults.factory.backup": "恢复前备份所有参数",
  "faults.factory.cancel": "取消",
  "faults.factory.continue": "继续",
  "faults.factory.restore": "恢复",
  "faults.factory.failed": "恢复出厂失败",
  "faults.factory.storeFailed": "控制环储存参数失败",

  // Fault indicator of the footer
  "faults.indicator.none": "无故障",
  "faults.indicator.alarm": "报警(0x{code})",
  "faults.indicator.title": "设备故障",
  "faults.indicator.noRow": "未找到对应故障配置",
  "faults.indicator.details": "查看详情",
  "faults.indicator.noDevice": "未找到对应设备",
  "faults.indicator.reset": "复位故障",

  // Fields of a fault: footer popup, current error, history
  "faults.field.code": "错误码",
  "faults.field.name": "错误名称",
  "faults.field.resettable": "能否复位",
  "faults.field.level": "错误等级",

  // Fault screen: current error
  "faults.screen.title": "故障报警",
  "faults.screen.datFailed": "Dat异常配置获取失败",
  "faults.current.axis": "轴号",
  "faults.current.resetEncoder": "复位编码器",

  // Fault screen: error status words and their masks
  "faults.status.word1": "错误状态字1",
  "faults.status.word2": "错误状态字2",
  "faults.status.bit": "编号",
  "faults.status.desc": "错误描述",
  "faults.status.masked": "屏蔽",
  "faults.status.active": "有效",
  "faults.status.maskedState": "--",
  "faults.status.setDone": "设置成功",
  "faults.status.setFailed": "设置失败",

  // Error status word 1, by bit
  "faults.status1.bit0": "扩展错误",
  "faults.status1.bit1": "编码器ABZ故障或通信故障",
  "faults.status1.bit2": "编码器UVW故障或内部故障",
  "faults.status1.bit3": "编码器计数错误或CRC错误",
  "faults.status1.bit4": "驱动器温度过高",
  "faults.status1.bit5": "驱动器总线电压过高",
  "faults.status1.bit6": "驱动器总线电压过低",
  "faults.status1.bit7": "驱动器输出短路",
  "faults.status1.bit8": "驱动器制动电阻异常",
  "faults.status1.bit9": "实际跟踪误差超过允许值",
  "faults.status1.bit10": "逻辑电压",
  "faults.status1.bit11": "电机或驱动器Ⅱ故障",
  "faults.status1.bit12": "输入脉冲频率过高",
  "faults.status1.bit13": "电机温度过高",
  "faults.status1.bit14": "电机UV故障或编码器信息错误",
  "faults.status1.bit15": "EEPROM数据错误",

  // Error status word 2, by bit
  "faults.status2.bit0": "电流传感器故障",
  "faults.status2.bit1": "看门狗故障",
  "faults.status2.bit2": "异常中断",
  "faults.status2.bit3": "MCU故障",
  "faults.status2.bit4": "电机配置错误",
  "faults.status2.bit5": "逻辑输出故障",
  "faults.status2.bit6": "STO1",
  "faults.status2.bit7": "STO2",
  "faults.status2.bit8": "扩展能报警",
  "faults.status2.bit9": "正限位报警",
  "faults.status2.bit10": "负限位报警",
  "faults.status2.bit11": "SPI故障",
  "faults.status2.bit12": "CAN总线故障",
  "faults.status2.bit13": "全闭环故障",
  "faults.status2.bit14": "主编码器ABZ故障",
  "faults.status2.bit15": "主编码器计数错误",

  // Fault screen: diagnosis of the current error
  "faults.diag.tab": "错误诊断",
  "faults.diag.record": "报警发生时的记录",
  "faults.diag.value": "值",
  "faults.diag.unit": "单位",
  "faults.diag.cause": "原因",
  "faults.diag.remedy": "解决措施",
  "faults.diag.empty": "暂无数据",

  // Fields of an error history record
  "faults.record.time": "时间",
  "faults.record.busVoltage": "总线电压",
  "faults.record.speed": "转速",
  "faults.record.current": "电流",
  "faults.record.driveTemp": "驱动器温度",
  "faults.record.mode": "工作模式",
  "faults.record.pwm": "PWM状态",
  "faults.record.encoderTemp": "编码器温度",

  // Fault screen: error history
  "faults.history.tab": "错误历史",
  "faults.history.read": "读取",
  "faults.history.time": "时间(min)",
  "faults.history.busVoltage": "总线电压(V)",
  "faults.history.speed": "转速(rpm)",
  "faults.history.current": "电流(A)",
  "faults.history.driveTemp": "驱动器温度(℃)",
  "faults.history.encoderTemp": "编码器温度(℃)",
  "faults.history.clear": "清除",
  "faults.history.clearDone": "清除成功",
  "faults.history.clearFailed": "清除失败",

  // Manufacturer password before clearing the history
  "faults.password.title": "输入厂家密码",
  "faults.password.label": "厂家密码",
  "faults.password.required": "请填写厂家密码",
  "faults.password.wrong": "厂家密码错误",

  // Fault screen, second layout: diagnosis
  "faults.v2.diagTab": "诊断",
  "faults.v2.faults": "当前故障",
  "faults.v2.warnings": "当前警告",
  "faults.v2.index": "序号",
  "faults.v2.code": "故障码",
  "faults.v2.name": "故障名称",
  "faults.v2.level": "故障等级",
  "faults.v2.check": "确认方法",

  // Fault screen, second layout: history
  "faults.v2.historyTab": "历史",
  "faults.v2.faultHistory": "故障历史",
  "faults.v2.warningHistory": "预警历史",

  // Fault screen, second layout: fault dictionary
  "faults.v2.dictionary": "故障字典",
  "faults.v2.bit": "故障位",
  "faults.v2.search": "搜索输入...",
} as const;

export default zh;
