// Chinese texts of the motor screens (motor, command settings, I/O, gantry,
// position table). Import and export buttons use the scope's texts.
const zh = {
  // Labels shared by these screens
  "motor.field.required": "必填项",
  "motor.common.name": "名称",
  "motor.common.save": "保存",

  // Motor configuration modes
  "motor.mode.library": "电机库",
  "motor.mode.encoder": "编码器",
  "motor.mode.custom": "自定义",

  // Encoder protocols of the motor library ("自定义" above is the last one)
  "motor.protocol.tamagawa": "多摩川高压全系 / 低压光编",
  "motor.protocol.tamagawaMagnetic": "多摩川低压磁编",
  "motor.protocol.bissHigh": "BISS-C 高压",
  "motor.protocol.bissLow": "BISS-C 低压",

  // User motor library
  "motor.user.import": "导入电机配置",
  "motor.user.fileType": "电机配置文件",

  // Basic motor settings
  "motor.basic.title": "基础设置",
  "motor.basic.configMode": "配置方式",
  "motor.basic.code": "电机型号",
  "motor.basic.rereadLibrary": "重读电机库",
  "motor.basic.rereadEncoder": "重读编码器",
  "motor.basic.rereading": "重读中...",
  "motor.basic.rereadDone": "重读成功",
  "motor.basic.codeReadFailed": "电机型号获取失败",
  "motor.basic.motorMode": "电机模式",
  "motor.basic.customName": "自定义电机名称",
  "motor.basic.create": "创建电机",

  // Motor parameter panels
  "motor.panel.info": "电机信息",
  "motor.panel.functions": "功能设置",
  "motor.panel.direction": "电机旋转方向",
  "motor.panel.excitationMode": "励磁模式",
  "motor.panel.excitationCurrent": "励磁电流",
  "motor.panel.excitationTime": "励磁时间",
  "motor.panel.tempReference": "电机温度基准",
  "motor.panel.iitTime": "电机iit时间",
  "motor.panel.brakeDelay": "抱闸延时",
  "motor.panel.accessory": "电机附件",
  "motor.panel.brakeDuty": "抱闸占空比",
  "motor.panel.apply": "应用",

  // Motor model dictionary
  "motor.dict.title": "电机型号字典",
  "motor.dict.highVoltage": "高压电机",
  "motor.dict.lowVoltage": "低压电机",
  "motor.dict.choose": "选择型号",
  "motor.dict.unknownCode": "短号不存在",

  // Switching the configuration mode
  "motor.switch.ask": "是否确认切换电机配置方式",
  "motor.switch.restartNote": "确认后, 伺服将重启并刷新电机信息",
  "motor.switch.confirm": "确认并重启",
  "motor.switch.modeFailed": "电机库切换失败",
  "motor.switch.libraryWriteFailed": "电机库写入失败",
  "motor.switch.encoderTypeFailed": "编码器类型切换失败",
  "motor.switch.clearCodeFailed": "清除电机型号失败",
  "motor.switch.noMotor": "未识别到电机",
  "motor.switch.checkEncoder": "请检查编码器接线/编码器协议是否正确",
  "motor.switch.initCtlFailed": "初始化控制参数失败",
  "motor.switch.userLibraryFailed": "自定义电机库获取失败",

  // Applying motor parameters
  "motor.apply.failed": "下发失败",
  "motor.apply.checkInput": "检查输入数据是否存在异常",
  "motor.apply.noValue": "无值",
  "motor.apply.confirm": "即将下发下列参数",
  "motor.apply.colIndex": "索引ID",
  "motor.apply.colArea": "功能区域",
  "motor.apply.colNote": "备注",
  "motor.apply.restoredOnRestart": "重启后复原",
  "motor.apply.someRestored": "，部分参数重启后将复原",
  "motor.apply.writeOnly": "仅下发",
  "motor.apply.saveRestart": "保存并重启",
  "motor.apply.initAsk": "是否自动初始化控制参数",
  "motor.apply.yes": "是",

  // Saving motor parameters
  "motor.save.codeWriteFailed": "电机型号写入失败",
  "motor.save.restartNeeded": "如下参数需重启后生效, 如需生效, 请点击【立即重启】按钮",
  "motor.save.restartLater": "稍后重启",
  "motor.save.restartNow": "立即重启",

  // Command settings tabs
  "motor.cmd.speed": "速度控制",
  "motor.cmd.position": "位置控制",
  "motor.cmd.pulse": "脉冲控制",
  "motor.cmd.torque": "力矩控制",
  "motor.cmd.homing": "原点模式",
  "motor.cmd.currentMode": "(当前工作模式)",

  // CANopen and EtherCAT objects (the PDO mapping refusal is a reply text)
  "motor.can.syncId": "同步ID",
  "motor.can.baud": "CAN波特率",
  "motor.can.vendorId": "设备厂商代码",
  "motor.can.guardTime": "节点保护时间",
  "motor.can.lifeTimeFactor": "节点保护时间系数",
  "motor.can.guardId": "节点保护ID",
  "motor.can.emcyStation": "紧急报文站号",
  "motor.can.heartbeatTime": "心跳报文产生时间",
  "motor.can.consumerHeartbeat": "从站心跳报文",
  "motor.can.commLossMode": "通讯中断模式",
  "motor.can.ecanPosition": "ECAN同步位置模式",
  "motor.can.ecanVelocity": "ECAN同步速度模式",
  "motor.can.ecanTorque": "ECAN同步力矩模式",
  "motor.can.interpolation": "插补模式",

  // Digital inputs and outputs
  "motor.io.inputs": "数字输入(DI)",
  "motor.io.outputs": "数字输出(DO)",
  "motor.io.pin": "引脚",
  "motor.io.virtual": "虚拟",
  "motor.io.physical": "实际",
  "motor.io.simulate": "仿真",
  "motor.io.polarity": "电平极性",
  "motor.io.active": "有效",
  "motor.io.unknownKind": "类型不存在",

  // Gantry settings and monitors
  "motor.gantry.params": "龙门配置参数",
  "motor.gantry.axisRole": "当前轴属性：",
  "motor.gantry.type": "龙门类型：",
  "motor.gantry.syncDirection": "同步方向：",
  "motor.gantry.posKp": "龙门同步位置环比例增益",
  "motor.gantry.posKi": "龙门同步位置环积分增益",
  "motor.gantry.velKp": "龙门同步速度环比例增益",
  "motor.gantry.velKi": "龙门同步速度环积分增益",
  "motor.gantry.deviationClear": "同步偏差消除",
  "motor.gantry.deviationMonitor": "位置偏差监视",
  "motor.gantry.deviationAlarm": "位置偏差报警阈值",
  "motor.gantry.deviation": "位置偏差",
  "motor.gantry.masterMonitor": "主轴状态监视",
  "motor.gantry.slaveMonitor": "从轴状态监视",
  "motor.gantry.actualPosition": "实际位置",
  "motor.gantry.actualVelocity": "实际速度",
  "motor.gantry.actualCurrent": "实际电流",

  // Gantry alignment
  "motor.gantry.alignParams": "龙门对齐参数",
  "motor.gantry.alignMode": "对齐模式",
  "motor.gantry.homingConfig": "原点模式配置",
  "motor.gantry.alignTorque": "对齐转矩",
  "motor.gantry.alignSpeed": "对齐速度",
  "motor.gantry.alignCount": "对齐次数",
  "motor.gantry.alarmTimeout": "超时报警时间",
  "motor.gantry.alignStart": "开始对齐",
  "motor.gantry.alignStop": "停止对齐",
  "motor.gantry.enable": "使能",
  "motor.gantry.disable": "取消使能",
  "motor.gantry.modeWriteFailed": "工作模式写入失败",
  "motor.gantry.modeSetFailed": "工作模式设置失败",

  // Position table columns
  "motor.posTable.index": "索引",
  "motor.posTable.mode": "模式",
  "motor.posTable.trigger": "触发",
  "motor.posTable.position": "位置(inc)",
  "motor.posTable.speed": "速度(rpm)",
  "motor.posTable.delay": "延时(ms)",
  "motor.posTable.accel": "加速度",
  "motor.posTable.decel": "减速度",
  "motor.posTable.loops": "循环次数",
  "motor.posTable.remaining": "剩余次数",
  "motor.posTable.jumpMode": "跳转模式",
  "motor.posTable.jumpCondition": "跳转条件",
  "motor.posTable.next": "下一个",
  "motor.posTable.controlRegister": "控制寄存器",

  // Position table row modes and triggers
  "motor.posTable.absolute": "绝对位置",
  "motor.posTable.relativeTarget": "相对目标",
  "motor.posTable.relativeActual": "相对实际",
  "motor.posTable.ignore": "忽略",
  "motor.posTable.wait": "等待",
  "motor.posTable.interrupt": "中断",

  // Position table operations and files
  "motor.posTable.copy": "复制",
  "motor.posTable.paste": "粘贴",
  "motor.posTable.clear": "清空",
  "motor.posTable.read": "读取",
  "motor.posTable.write": "写入",
  "motor.posTable.editing": "正在编辑",
  "motor.posTable.currentIndex": "当前索引",
  "motor.posTable.exportTitle": "导出位置表设定",
  "motor.posTable.fileType": "位置表文件",
  "motor.posTable.readError": "读取出错",

  // Screen actions and states
  "motor.cmd.can": "CAN",
  "motor.cmd.ecat": "EtherCAT",
  "motor.cmd.start": "开始",
  "motor.cmd.stop": "停止",
  "motor.cmd.relative": "相对运动",
  "motor.cmd.homingAttained": "回零完成",
  "motor.cmd.homingNotAttained": "未回零",
  "motor.user.title": "自定义电机库",
  "motor.user.rename": "重命名",
  "motor.user.delete": "删除",
  "motor.user.export": "导出电机配置",
  "motor.user.exists": "电机名称已存在",
  "motor.switch.done": "电机配置方式切换成功",
} as const;

export default zh;
