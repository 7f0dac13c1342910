// Chinese texts of the update screens.
const zh = {
  // Tools and help dialogs
  "update.version.title": "版本信息",
  "update.feedback.title": "意见反馈",
  "update.firmware.title": "固件下载",
  "update.assistant.title": "AI助手",
  "update.guide.caption": "InstallGuid",

  // Version dialog
  "update.version.autoCheck": "启动时检查更新",
  "update.version.checkFailed": "获取版本更新失败",
  "update.version.current": "当前版本",
  "update.version.releasedAt": "发布时间",
  "update.version.notes": "版本说明",
  "update.version.check": "检查更新",
  "update.version.latest": "当前版本已是最新版本",
  "update.version.readFailed": "版本信息读取失败",

  // Version dialog: earlier versions
  "update.history.tab": "历史版本",
  "update.history.readFailed": "历史版本读取失败",
  "update.history.install": "安装此版本",
  "update.history.downloading": "下载中 {percent}%",
  "update.history.installFailed": "软件安装失败",

  // New version found
  "update.newVersion.title": "发现新版本",
  "update.newVersion.ignore": "忽略",
  "update.newVersion.update": "更新",
  "update.newVersion.failed": "软件更新失败",

  // Feedback form
  "update.feedback.typeLabel": "反馈类型",
  "update.feedback.type.bug": "BUG",
  "update.feedback.type.demand": "需求",
  "update.feedback.bugDesc": "BUG描述",
  "update.feedback.demandDesc": "需求描述",
  "update.feedback.required": "必填项",
  "update.feedback.bugPics": "BUG截图：",
  "update.feedback.demandPics": "需求截图：",
  "update.feedback.attachment": "上传附件：",
  "update.feedback.contact": "联系方式",
  "update.feedback.withLog": "上传日志",
  "update.feedback.submit": "提交",
  "update.feedback.submitted": "提交成功",
  "update.feedback.submitFailed": "提交失败",

  // Feedback form: pictures and attachment
  "update.feedback.choosePic": "选择",
  "update.feedback.chooseFile": "选择文件",
  "update.feedback.picFailed": "选择图片失败",
  "update.feedback.fileFailed": "选择文件失败",
  "update.feedback.tooLarge": "{fileType}大小不能超过 {size}",
  "update.feedback.listed": "{fileType}已存在",
  "update.feedback.pic": "图片",
  "update.feedback.file": "文件",

  // Firmware download: firmware file
  "update.firmware.choose": "选择固件",
  "update.firmware.info": "固件信息",
  "update.firmware.models": "适用型号",
  "update.firmware.id": "固件ID",
  "update.firmware.checkCode": "校验码",
  "update.firmware.deleteTitle": "是否删除",
  "update.firmware.deleteAsk": "当前路径不存在，是否从历史记录中删除？",

  // Firmware download: devices
  "update.firmware.scan": "扫描设备",
  "update.firmware.col.ble": "蓝牙模块",
  "update.firmware.col.checkCode": "固件校验码",
  "update.firmware.col.state": "烧录状态",
  "update.firmware.state.running": "烧录中",
  "update.firmware.state.done": "已完成",
  "update.firmware.state.idle": "未开始",

  // Firmware download: the download and its steps
  "update.firmware.download": "下载",
  "update.firmware.chooseBle": "请选择蓝牙设备",
  "update.firmware.step.brush_connect": "连接",
  "update.firmware.step.brush_handshake": "握手",
  "update.firmware.step.brush_match_firmware": "匹配固件",
  "update.firmware.step.brush_erase_eeprom": "擦除原固件",
  "update.firmware.step.brush_write_eeprom": "写入新固件",
  "update.firmware.step.brush_end": "下载完成",
  "update.firmware.elapsed": "用时",
  "update.firmware.done.title": "固件下载成功",
  "update.firmware.done.text": "如果出现EEPROM数据错误报警，请初始化参数，保存控制参数，然后重启",
  "update.firmware.tip": "提示: 如果下载过程中通讯中断，需要将驱动器重新上电后再扫描",
  "update.firmware.abort": "终止",
  "update.firmware.abortAsk": "是否中断固件下载？中断后机器将无法正常工作",
  "update.repair.title": "驱动程序异常",
  "update.repair.text": "检测到当前设备驱动程序异常,请修复",
  "update.repair.cancel": "取消",
  "update.repair.fix": "一键修复",

  // Firmware download: the dialog's own labels
  "update.firmware.version": "软件版本",
  "update.firmware.baudDownload": "下载波特率",
  "update.firmware.scanStart": "开始扫描",
  "update.firmware.scanStop": "停止扫描",
  "update.firmware.scanning": "扫描中...",
  "update.firmware.scanDone": "扫描完成:{count}",
  "update.firmware.col.status": "状态",
  "update.firmware.col.no": "站号",
  "update.firmware.col.name": "名称",
  "update.firmware.col.version": "软件版本",
  "update.firmware.col.sn": "硬件序列号",
  "update.firmware.state.failed": "失败",
  "update.firmware.failed": "失败",
  "update.firmware.confirm": "确认",
  "update.firmware.needFile": "请选择固件",
  "update.firmware.needDevice": "请先扫描设备",
} as const;

export default zh;
