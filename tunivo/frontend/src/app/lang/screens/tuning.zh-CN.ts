// Chinese texts of the tuning screens.
const zh = {
  // Screen titles
  "tuning.screen.tryPosition": "位置试运行",
  "tuning.screen.tuneOff": "参数自整定",
  "tuning.screen.tuneOn": "增益调整",

  // Buttons and answers shared by the tuning screens
  "tuning.action.cancel": "取消",
  "tuning.action.confirm": "确认",
  "tuning.action.ok": "确定",
  "tuning.action.start": "开始",
  "tuning.action.run": "运行",
  "tuning.action.stop": "停止",
  "tuning.action.save": "保存",
  "tuning.action.noSave": "不保存",
  "tuning.action.finish": "结束",
  "tuning.action.startTuning": "开始整定",
  "tuning.action.reset": "复位",
  "tuning.action.resetOk": "复位成功",
  "tuning.action.resetFailed": "复位失败",
  "tuning.action.readFailed": "读取失败",
  "tuning.conn.failed": "连接失败",

  // Enabling through the control word
  "tuning.enable.on": "使能",
  "tuning.enable.off": "取消使能",
  "tuning.enable.statusReadFailed": "状态读取失败",
  "tuning.enable.notReady": "伺服未准备好！",
  "tuning.enable.ok": "使能成功",
  "tuning.enable.failed": "使能失败，请检查数字输入是否配置了【使能】功能",
  "tuning.enable.needEnable": "请先使能",
  "tuning.enable.waitSelfCheck": "请等待自检结束",

  // Work-mode change confirmation
  "tuning.mode.riskTitle": "操作风险提示",
  "tuning.mode.current": "当前工作模式：",
  "tuning.mode.target": "将变更为：",
  "tuning.mode.note": "注意：点击确认后，工作模式将发生变化",
  "tuning.mode.changeTitle": "工作模式变更提示",
  "tuning.mode.label": "工作模式",
  "tuning.mode.changeNote": "注意: 点击确定后, 工作模式将发生变化",
  "tuning.mode.position": "1:位置控制",
  "tuning.mode.writeFailed": "工作模式写入失败",
  "tuning.mode.setFailed": "工作模式设置失败",

  // Self-check failure dialog
  "tuning.selfCheck.title": "自检异常",
  "tuning.selfCheck.text": "请在当前页面重新使能。点击【重新使能】后,电机将短暂松轴,请确保安全。",
  "tuning.selfCheck.reEnable": "重新使能",

  // Trial-run risk tip
  "tuning.risk.danger": "危险！本功能可能引发电机动作，运行前请务必仔细阅读Tunivo的使用说明书。",
  "tuning.risk.attention": "特别注意以下几点",
  "tuning.risk.motion":
    "请确认运动结构附近无安全隐患：按下转动按钮时，电机将以设定的“目标速度”运行。请先确认电机在运行状态下不会发生危险情况，再使用本功能。",
  "tuning.risk.unknown":
    "设备可能会发生未知的危险动作：如果没有设定符合当前机械结构的参数配置，机械设备可能会做出无法预知的动作（比如震荡、抖动等）而导致故障或危险。请尽量设定合适的参数，再使用本功能。",
  "tuning.risk.other": "其他注意事项",
  "tuning.risk.disabledFirst": "请确保驱动器未使能，否则将无法使用本功能",

  // Trial run: range and move parameters
  "tuning.try.step1": "Step1：",
  "tuning.try.limits": "限位设定",
  "tuning.try.start": "起点",
  "tuning.try.end": "终点",
  "tuning.try.writeCurrent": "写入当前位置",
  "tuning.try.distance": "位置差",
  "tuning.try.step2": "Step2：",
  "tuning.try.params": "运行参数",
  "tuning.try.speed": "梯形速度",
  "tuning.try.acc": "梯形加速度",
  "tuning.try.dec": "梯形减速度",
  "tuning.try.pause": "暂停时间",
  "tuning.try.advanced": "高级参数配置",
  "tuning.try.currentLimit": "目标电流限制",

  // Motion preview
  "tuning.preview.title": "运动预览",
  "tuning.preview.runWay": "当前运行方式",
  "tuning.preview.reciprocating": "往复运动",

  // Jog
  "tuning.jog.title": "点动运行",
  "tuning.jog.speed": "点动速度",
  "tuning.jog.acc": "点动加/减速度",
  "tuning.jog.enable": "点动使能",
  "tuning.jog.control": "点动控制",
  "tuning.jog.forward": "正转",
  "tuning.jog.reverse": "反转",
  "tuning.jog.positionFailed": "实际位置获取失败",
  "tuning.jog.speedFailed": "梯形速度获取失败",
  "tuning.jog.accFailed": "梯形加速度获取失败",
  "tuning.jog.decFailed": "梯形减速度获取失败",
  "tuning.jog.failed": "点动失败",

  // Offline tuning wizard: steps
  "tuning.off.stepConfig": "自整定功能配置",
  "tuning.off.stepRunWay": "运行方式配置",
  "tuning.off.next": "下一步",
  "tuning.off.prev": "上一步",

  // Load, stiffness and inertia settings
  "tuning.load.title": "负载类型",
  "tuning.load.type.0": "刚性负载",
  "tuning.load.type.1": "柔性负载",
  "tuning.load.type.2": "柔性大惯量负载",
  "tuning.load.typeOnline.2": "柔性大惯量负载(惯性比50倍以上)",
  "tuning.stiffness.settings": "刚度设定",
  "tuning.stiffness.value": "刚度",
  "tuning.stiffness.level": "刚度等级",
  "tuning.stiffness.level.0": "默认",
  "tuning.stiffness.level.1": "低刚度",
  "tuning.stiffness.level.2": "高刚度",
  "tuning.stiffness.fromDefault": "从默认刚度开始调整",
  "tuning.stiffness.adjust": "刚度调节",
  "tuning.stiffness.fine": "刚度微调",
  "tuning.stiffness.bandwidth": "速度环带宽",
  "tuning.inertia.settings": "惯量比设定",
  "tuning.inertia.preset": "惯量比预设值",
  "tuning.inertia.presetOn": "预设惯量比",
  "tuning.inertia.unit": "倍",
  "tuning.inertia.noTune": "不整定惯量比",
  "tuning.inertia.tuned": "整定惯量比",
  "tuning.inertia.current": "当前惯量比",
  "tuning.inertia.auto": "自动设置",
  "tuning.gain.mode": "增益调整模式",
  "tuning.gain.mode.0": "手动输入增益参数",
  "tuning.gain.mode.1": "根据刚度自动计算",
  "tuning.gain.params": "增益参数",
  "tuning.gain.currentValue": "当前值",
  "tuning.gain.piChanged": "手动修改了PI参数",

  // Tuning result rows
  "tuning.result.loadInertia": "负载惯量[0]",
  "tuning.result.kpp": "位置环比例增益KPP[0]",
  "tuning.result.kvp": "速度环比例增益KVP[0]",
  "tuning.result.kvi": "速度环积分增益kvI[0]",
  "tuning.result.inertiaUsed": "负载惯量比使用值[0]",
  "tuning.result.kppUsed": "位置环比例增益使用值KPP[0]",
  "tuning.result.kvpUsed": "速度环比例增益使用值KVP[0]",
  "tuning.result.kviUsed": "速度环积分增益使用值KVI[0]",

  // Performance
  "tuning.perf.title": "性能评价",
  "tuning.perf.motorLoad": "电机负载率",
  "tuning.perf.driveLoad": "驱动器负载率",

  // Offline tuning wizard: enable and run range
  "tuning.off.driveEnable": "驱动器使能：",
  "tuning.off.range": "运行范围设置",
  "tuning.off.speed": "运行速度",
  "tuning.off.acc": "运行加速度",
  "tuning.off.dec": "运行减速度",

  // Offline tuning wizard: the run
  "tuning.off.startAsk": "即将开始离线自整定, 请确保起点和终点位置已正确设置",
  "tuning.off.inertiaReadFailed": "获取自整定惯量设置失败",
  "tuning.off.bit6Failed": "0x3060_07 bit6设置失败",
  "tuning.off.reversalFailed": "自动翻转模式写4失败",
  "tuning.off.running": "整定中",
  "tuning.off.succeeded": "整定成功, 用时{seconds}",
  "tuning.off.failed": "整定失败",
  "tuning.off.emergencyStop": "紧急停止",
  "tuning.off.stopTuning": "停止整定",
  "tuning.off.retune": "重新整定",
  "tuning.off.releaseAsk": "点击确定后, 电机将会松轴, 请确保安全",
  "tuning.off.releaseAskAfterFailure": "点击确定后, 电机将会松轴, 请确保安全?",
  "tuning.off.storeAsk": "是否将整定结果存储到掉电不丢失的内存中?",
  "tuning.off.releaseFailed": "松轴失败",
  "tuning.off.endAsk": "即将结束参数自整定",

  // Parameter comparison
  "tuning.compare.title": "参数对比",
  "tuning.compare.index": "索引",
  "tuning.compare.object": "对象",
  "tuning.compare.before": "整定前",
  "tuning.compare.after": "整定后",
  "tuning.compare.unit": "单位",

  // Notch clean-up
  "tuning.notch.filter1Failed": "陷波滤波器1获取失败",
  "tuning.notch.freq1Failed": "陷波频率1获取失败",
  "tuning.notch.filter2Failed": "陷波滤波器2获取失败",
  "tuning.notch.freq2Failed": "陷波频率2获取失败",

  // Online gain tuning
  "tuning.on.autoEnd": "自动结束",
  "tuning.on.endTuning": "结束整定",
  "tuning.on.storeAsk": "是否将整定结果存储到掉电不丢失的内存中？",
  "tuning.on.endFailed": "结束整定失败",

  // Advanced tuning parameters
  "tuning.adv.title": "高阶参数",
  "tuning.adv.notch": "陷波器",
  "tuning.adv.cmdFilter": "指令滤波",
  "tuning.adv.shaping": "输入整形",
  "tuning.adv.feedForward": "前馈调整",
  "tuning.adv.otherFilter": "其他滤波",
  "tuning.adv.switch": "开关",
  "tuning.adv.adaptive": "自适应",
  "tuning.adv.on": "开启",

  // Resonance detection
  "tuning.resonance.title": "谐振频率检测",
  "tuning.resonance.freq": "谐振频率",
  "tuning.resonance.currentThreshold": "检测电流阈值",
  "tuning.resonance.autoReset": "陷波自动复位",

  // Mid-frequency suppression
  "tuning.midFreq.title": "中频抑制",
  "tuning.midFreq.phase": "相位补偿",
  "tuning.midFreq.damping": "阻尼增益",

  // Low-frequency vibration suppression
  "tuning.lowFreq.title": "低频振动抑制",
  "tuning.lowFreq.decay": "振动频率衰减等级",
  "tuning.lowFreq.gain": "增益(%)",

  // Command filter
  "tuning.cmdFilter.switch": "指令滤波器开关",
  "tuning.cmdFilter.cutoff": "指令滤波器截止频率",

  // Input shaping
  "tuning.shaping.switch": "输入整形器开关",
  "tuning.shaping.freq": "振动频率",
  "tuning.shaping.damping": "阻尼比",
  "tuning.shaping.maxAmplitude": "最大振幅限制",
  "tuning.shaping.delay": "滤波延时",

  // Type A vibration suppression
  "tuning.typeA.title": "A型抑振",
  "tuning.typeA.mode": "A型抑振模式",
  "tuning.typeA.freq": "A型抑振频率",
  "tuning.typeA.lowPass": "低通滤波补偿",
  "tuning.typeA.highPass": "高通滤波补偿",
  "tuning.typeA.damping": "振动阻尼增益",

  // Feed-forward
  "tuning.feedForward.speed": "位置环速度前馈",
  "tuning.feedForward.acc": "位置环加速度前馈",

  // Other filters
  "tuning.otherFilter.feedbackMode": "速度反馈模式",
  "tuning.otherFilter.mode.0": "二阶低通反馈滤波",
  "tuning.otherFilter.mode.1": "无反馈滤波",
  "tuning.otherFilter.mode.2": "观测器反馈",
  "tuning.otherFilter.mode.4": "一阶低通反馈滤波",
  "tuning.otherFilter.speedCmd": "速度指令滤波",
  "tuning.otherFilter.speedFeedback": "速度反馈滤波",
  "tuning.otherFilter.output": "输出滤波",
  "tuning.otherFilter.sCurve": "S曲线平滑因子",
} as const;

export default zh;
