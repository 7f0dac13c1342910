// Chinese texts of the frame screens.
const zh = {
  // Top menu and function-bar groups
  "frame.menu.start": "开始",
  "frame.menu.project": "工程",
  "frame.menu.tools": "工具",
  "frame.menu.help": "帮助",
  "frame.group.function": "功能",
  "frame.group.control": "控制",
  "frame.group.params": "参数",
  "frame.group.stopReset": "急停/复位",

  // Function-bar commands
  "frame.fn.save": "保存工程",
  "frame.fn.saveAs": "工程另存为",
  "frame.fn.close": "关闭工程",
  "frame.fn.factoryReset": "恢复出厂",
  "frame.fn.dio": "IO设置",
  "frame.fn.tuneOn": "增益调整",
  "frame.fn.wave": "示波器",
  "frame.fn.fault": "故障报警",
  "frame.fn.conn": "连接",
  "frame.fn.restart": "重启",
  "frame.fn.direct": "方向",
  "frame.fn.start": "使能",
  "frame.fn.initParam": "初始化参数",
  "frame.fn.saveCtlParam": "存储控制参数",
  "frame.fn.saveMcParam": "存储电机参数",
  "frame.fn.firmwareBrush": "固件下载",
  "frame.fn.openParamFile": "打开参数文件",
  "frame.fn.aiHelp": "AI助手",
  "frame.fn.userManual": "使用手册",
  "frame.fn.appVersion": "版本信息",
  "frame.fn.site": "Website",
  "frame.fn.feedback": "意见反馈",

  // Function menu and workspace tabs
  "frame.func.codesFailed": "功能码获取失败",
  "frame.tabs.moveLeft": "移动到左窗口",
  "frame.tabs.moveRight": "移动到右窗口",
  "frame.tabs.closeLeft": "关闭左侧",
  "frame.tabs.closeRight": "关闭右侧",
  "frame.tabs.closeAll": "关闭全部",
  "frame.tabs.closeOthers": "关闭其他",
  "frame.tabs.empty": "请选择设备及功能，进入配置",
  "frame.tabs.crashed": "喔唷，崩溃啦!",

  // Title bar
  "frame.title.lang": "语言",
  "frame.title.langZh": "中文",
  "frame.title.langEn": "English",
  "frame.title.normalMode": "普通模式",
  "frame.title.expertMode": "专家模式",

  // Device panel and device card
  "frame.panel.devices": "设备",
  "frame.panel.config": "配置",
  "frame.card.current": "当前设备:",
  "frame.card.changeStation": "修改站号",
  "frame.card.copied": "复制成功",
  "frame.card.errorCode": "错误代码",
  "frame.card.noFault": "无故障",
  "frame.card.online": "在线状态",
  "frame.card.connected": "连接成功",
  "frame.card.firmwareCrc": "固件校验码",
  "frame.card.cpuVersion": "处理器版本",
  "frame.card.motorBarcode": "电机条码",

  // Watch panel
  "frame.watch.title": "参数监视",
  "frame.watch.searchPlaceholder": "请输入ID 名称",
  "frame.watch.add": "添加",
  "frame.watch.remove": "从监视中移出",

  // Footer
  "frame.footer.messages": "系统消息",
  "frame.footer.clear": "清空",
  "frame.footer.noMessages": "暂无消息",
  "frame.footer.link": "连接状态",
  "frame.footer.enabled": "使能中",
  "frame.footer.disabled": "未使能",
  "frame.footer.estop": "急停",
  "frame.footer.limit": "限位",
  "frame.footer.opMode": "工作模式",
  "frame.footer.velocity": "速度反馈",
  "frame.footer.position": "位置反馈",
  "frame.footer.current": "电流反馈",

  // Link quality
  "frame.link.delay": "延迟：",
  "frame.link.jitter": "抖动：",
  "frame.link.loss": "丢包率：",
  "frame.link.throughput": "数据吞吐量：",
  "frame.link.clientId": "设备索引ID：",
  "frame.link.baud": "当前波特率：",
  "frame.link.nominalBaud": "仲裁波特率：",
  "frame.link.dataBaud": "数据波特率：",
  "frame.link.busLoad": "总线负载率：",

  // Commands carried out by the frame
  "frame.cmd.manualFailed": "打开用户手册失败",
  "frame.cmd.deviceNotFound": "未找到对应设备",
  "frame.cmd.initTitle": "初始化控制参数",
  "frame.cmd.initWarn": "即将初始化控制参数，当前控制参数将被覆盖",
  "frame.cmd.savingCtl": "正在存储控制参数",
  "frame.cmd.savingMc": "正在存储电机参数",

  // Saving, closing and quitting
  "frame.save.unsavedWaves": "有未保存的历史波形，是否还要继续？",
  "frame.save.title": "储存当前所有参数?",
  "frame.save.text": "将所有参数当前值存储到工程，支持设备离线时查看。 之前存储的快照将会被覆盖。",
  "frame.save.skip": "不储存",
  "frame.save.store": "储存",
  "frame.quit.riskText": "放弃保存,直接退出,将会丢失未保存的工程配置及波形数据,请谨慎操作",
  "frame.quit.direct": "直接退出",
  "frame.quit.save": "保存并退出",

  // Restart and direction
  "frame.restart.running": "重启中",
  "frame.restart.ok": "重启成功",
  "frame.direct.disableFirst": "请先取消使能后再改变方向",

  // Enable and disable
  "frame.enable.dinConfigured": "数字输入{inputs}配置了【使能】功能",
  "frame.enable.dinNoButton": "因此无法通过按钮控制使能，请手动取消IO使能后重试。",
  "frame.enable.notice": "请注意",
  "frame.enable.dinWarn": "取消后将无法通过IO使能驱动器，如有需要请手动重新配置！",
  "frame.enable.dinClear": "一键取消",
  "frame.enable.notReady": "伺服未准备好！",
  "frame.enable.ok": "使能成功",
  "frame.enable.failed": "使能失败，请检查数字输入是否配置了【使能】功能",
  "frame.disable.failed": "取消使能失败",
  "frame.disable.ok": "取消使能成功",
  "frame.disable.failedDin": "取消使能失败，请检查数字输入是否配置了【使能】功能",
  "frame.disable.waitStop": "等待电机停止",
  "frame.disable.waitBrake": "等待抱闸完全闭合",

  // Device mismatch and missing DAT
  "frame.mismatch.text": "当前设备与上一次连接的设备不一致",
  "frame.mismatch.last": "上一次连接的设备信息",
  "frame.mismatch.current": "当前设备信息",
  "frame.mismatch.replace": "替换",
  "frame.mismatch.replaceTitle": "替换设备",
  "frame.mismatch.replaceWarn": "点击【确认】后，原工程中保存的设备信息、参数预设、波形文件等数据将被清空",
  "frame.mismatch.chooseDat": "请选择对应dat",
  "frame.mismatch.datFailed": "切换dat失败",
  "frame.dat.missing": "当前工程中的Dat文件{dat}不存在, 请选择其他Dat文件",
  "frame.dat.updated": "Dat文件更新成功",
  "frame.dat.updateFailed": "Dat文件更新失败",

  // Station number
  "frame.station.updated": "站号已更新为:{no}",
  "frame.station.updateFailed": "站号更新失败,设备不存在",
  "frame.station.notNumber": "请输入数字",
  "frame.station.unchanged": "站号未改变",
  "frame.station.min": "站号最小为0",
  "frame.station.max": "站号最大为126",
  "frame.station.confirm": "确认并重启",
  "frame.station.changing": "修改站号中",
  "frame.station.changed": "修改站号完成",
  "frame.station.ok": "修改站号成功",
  "frame.station.stepFailed": "失败",
  "frame.station.noDevice": "设备不存在",

  // Serial number
  "frame.sn.title": "修改硬件序列号",
  "frame.sn.warn": "错误的硬件序列号可能导致设备异常，请谨慎修改。",
  "frame.sn.password": "厂家密码：",
  "frame.sn.passwordRequired": "请填写厂家密码",
  "frame.sn.passwordWrong": "厂家密码错误",
  "frame.sn.newSn": "新硬件序列号：",
  "frame.sn.snRequired": "请填写硬件序列号",
  "frame.sn.snLength": "序列号长度必须为18或24位",
  "frame.sn.refused": "密码错误",
  "frame.sn.failed": "修改失败",
  "frame.sn.ok": "修改成功",

  // Expert mode
  "frame.expert.attention": "注意",
  "frame.expert.warn":
    "专家模式将开放部分高阶/测试功能，错误的操作可能会造成设备损坏或人身伤害，仅供Velor技术专家使用，请确保您已知晓相关功能的用法与风险。",
  "frame.expert.passphrase": "专家口令",
  "frame.expert.passphraseRequired": "请填写口令",
  "frame.expert.remember": "记住",
  "frame.expert.wrong": "口令错误",
} as const;

export default zh;
