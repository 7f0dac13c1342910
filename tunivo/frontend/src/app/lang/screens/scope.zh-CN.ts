// Chinese texts of the scope screens.
const zh = {
  // Buttons shared by the head, the tools and the lists
  "scope.action.start": "开始",
  "scope.action.stop": "停止",
  "scope.action.import": "导入",
  "scope.action.export": "导出",
  "scope.action.delete": "删除",

  // Capture modes and the screen head
  "scope.mode.trigger": "触发示波器",
  "scope.mode.continuous": "连续示波器",
  "scope.head.status": "状态：",
  "scope.status.idle": "空闲",
  "scope.status.collecting": "采集中",
  "scope.status.fault": "故障",
  "scope.head.captureCount": "采样次数",
  "scope.head.repeat": "连续",
  "scope.head.reread": "重读",

  // Channel objects
  "scope.objects.common": "常用对象",
  "scope.objects.optional": "可选对象",
  "scope.objects.more": "更多",
  "scope.objects.order": "通道排序",

  // Trigger settings
  "scope.trigger.title": "触发设置",
  "scope.trigger.source": "触发源",
  "scope.trigger.type": "触发类型",
  "scope.trigger.rising": "上升沿",
  "scope.trigger.falling": "下降沿",
  "scope.trigger.both": "上下沿",
  "scope.trigger.level": "触发值",
  "scope.trigger.offset": "触发偏移",
  "scope.trigger.compare": "比较类型",
  "scope.trigger.signed": "有符号比较",
  "scope.trigger.absolute": "绝对值比较",
  "scope.trigger.useMask": "使用掩码",

  // Sampling settings
  "scope.sample.period": "采样周期",
  "scope.sample.points": "采样点数",
  "scope.sample.time": "采样时间",
  "scope.sample.maxPoints": "最大采样点数",
  "scope.sample.range": "范围",

  // Sampling-settings files and presets
  "scope.settings.export": "导出采样设定",
  "scope.settings.fileType": "采样设定文件",
  "scope.settings.keep": "收藏",
  "scope.settings.keepTitle": "收藏采样设定",
  "scope.settings.keepTip": "当前采样设定配置收藏到自动采样设定",
  "scope.settings.name": "设定名称",
  "scope.settings.nameRequired": "名称必填",
  "scope.settings.nameTaken": "已存在",
  "scope.settings.kept": "收藏成功",
  "scope.settings.auto": "自动采集设定",
  "scope.settings.autoList": "自动采样设定",
  "scope.settings.parseError": "文件解析出错: {reason}",
  "scope.settings.empty": "文件数据不存在",
  "scope.settings.readError": "文件读取出错",
  "scope.settings.uploadFailed": "文件上传失败",
  "scope.settings.loaded": "{name}文件读取成功",

  // Wave list
  "scope.waves.history": "历史波形",
  "scope.waves.unsaved": "未保存",
  "scope.waves.import": "导入波形",
  "scope.waves.rename": "重命名",
  "scope.waves.saveToProject": "保存到工程",
  "scope.waves.saveAs": "另存为",
  "scope.waves.first": "已经是第一个波形了",
  "scope.waves.last": "已经是最后一个波形了",
  "scope.waves.closeAsk": "有未保存的历史波形，是否还要关闭？",

  // Capture and decoding
  "scope.capture.disconnected": "连接失败",
  "scope.capture.noChannel": "没有配置采样通道",
  "scope.capture.channelRowsFailed": "获取通道参数失败",
  "scope.capture.unsupportedType": "不支持的通道数据类型",
  "scope.capture.badData": "数据异常，采集失败",

  // Wave records in the project
  "scope.record.saved": "保存成功",
  "scope.record.saveFailed": "保存失败",
  "scope.record.saveProjectFirst": "请先保存工程",
  "scope.record.deleted": "删除成功",
  "scope.record.deleteFailed": "删除失败",

  // Wave files
  "scope.file.defaultName": "波形",
  "scope.file.exportTitle": "导出波形",
  "scope.file.waveType": "波形文件",
  "scope.file.csvType": "csv文件",
  "scope.file.folderFailed": "打开文件夹失败",
  "scope.file.exported": "导出成功",
  "scope.file.partlyExported": "部分导出成功",
  "scope.file.exportFailed": "导出失败",
  "scope.file.noData": "波形数据为空",
  "scope.file.notJson": "文件解析失败，请选择一个有效的 JSON 文件",

  // Screenshot
  "scope.shot.defaultName": "波形截图",
  "scope.shot.title": "导出波形截图",
  "scope.shot.fileType": "截图",

  // CSV export (trigger lines use the trigger texts above)
  "scope.csv.version": "软件版本",
  "scope.csv.time": "时间",
  "scope.csv.none": "无",
  "scope.csv.raw": "原值",
  "scope.csv.interval": "时间间隔",
  "scope.csv.sampleCount": "采样个数",
  "scope.csv.channelNo": "通道序号",
  "scope.csv.object": "采样对象",
  "scope.csv.objectIndex": "对象索引",
  "scope.csv.channelUnit": "通道单位",
  "scope.csv.index": "序号",
} as const;

export default zh;
