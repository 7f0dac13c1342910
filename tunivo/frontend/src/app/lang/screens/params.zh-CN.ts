// Chinese texts of the params screens.
const zh = {
  // Drive and result texts the frame uses as well
  "params.shared.opFailed": "操作失败",
  "params.shared.storeFailed": "存储失败",
  "params.shared.driveModel": "驱动器型号",

  // Loading the parameter list
  "params.load.datMissing": "缺失Dat文件",
  "params.load.datFailed": "Dat加载失败",
  "params.load.rowsFailed": "获取Dat参数失败",
  "params.load.depsFailed": "获取依赖OD参数失败",

  // List columns
  "params.col.index": "索引ID",
  "params.col.modbus": "Modbus地址",
  "params.col.panel": "面板索引",
  "params.col.desc": "描述",
  "params.col.preset": "预设值",
  "params.col.current": "当前值",
  "params.col.max": "最大值",
  "params.col.min": "最小值",
  "params.col.unit": "单位",
  "params.col.effect": "生效方式",

  // Column filters
  "params.filter.differs": "与当前值不同",
  "params.filter.readOnly": "禁止写入",
  "params.filter.writable": "允许写入",
  "params.filter.readOk": "读取正常",
  "params.filter.readFailed": "读取失败",

  // When a write takes effect
  "params.effect.now": "立即生效",
  "params.effect.afterDisable": "去使能后生效",
  "params.effect.afterRestart": "保存并重启",

  // Search and list tools
  "params.search.placeholder": "输入关键字搜索",
  "params.list.onlyChecked": "仅显示勾选项",
  "params.list.refresh": "刷新当前页",
  "params.list.batch": "批量操作",
  "params.list.writePresets": "下发已选预设值",
  "params.list.autoMark": "自动标记",
  "params.list.unhide": "取消隐藏",

  // Row menu
  "params.menu.addToGroup": "添加到分组",
  "params.menu.addOk": "添加成功",
  "params.menu.addFailed": "添加失败",
  "params.menu.addToWatch": "添加到监视",
  "params.menu.removeFromGroup": "从当前分组移除",

  // Units and display
  "params.unit.internal": "内部单位",
  "params.unit.none": "无",
  "params.value.previewOnly": "仅预览",
  "params.widget.ok": "确定",
  "params.widget.cancel": "取消",

  // Editing a preset
  "params.edit.lengthShouldBe": "长度应为",
  "params.edit.badValue": "错误值",
  "params.edit.convertFailed": "格式转换错误",
  "params.edit.badFormat": "格式错误",
  "params.edit.negativeUnsigned": "下发原值不能小于0",
  "params.edit.outOfLimits": "超出限定值",
  "params.edit.min": "最小",
  "params.edit.max": "最大",

  // Writing checked presets
  "params.batch.currentGroupOnly": "仅当前组",
  "params.batch.total": "共",
  "params.batch.selected": "选中",
  "params.batch.write": "下发",
  "params.batch.badPreset": "参数下发错误值",

  // Saving to the drive's memory
  "params.save.ctl": "保存控制参数",
  "params.save.motor": "保存电机参数",
  "params.save.targetCtl": "控制参数",
  "params.save.targetMotor": "电机参数",
  "params.save.ask": "是否保存{target}到驱动器？",
  "params.save.risk": "风险提示：点击确认后，所有{target}预设值下发到驱动器内存中。",

  // Export
  "params.export.title": "文件导出",
  "params.export.checked": "导出已选参数",
  "params.export.all": "导出全部参数",
  "params.export.indexOnly": "仅索引",
  "params.export.modelMissing": "驱动器型号获取失败",
  "params.export.versionMissing": "软件版本获取失败",
  "params.export.titleParams": "导出参数",
  "params.export.titleIndex": "导出索引",
  "params.export.filterIndex": "索引文件",
  "params.export.go": "导出",

  // Import
  "params.import.title": "文件导入",
  "params.import.parseFailed": "文件解析失败，请选择一个有效的 JSON 文件",
  "params.import.riskTitle": "导入参数",
  "params.import.riskHead": "风险提示",
  "params.import.risk":
    "参数文件与当前驱动器型号/固件版本不匹配，部分参数可能无法导入。如果需要继续导入，请知晓不同设备型号和软件版本的参数差异。",
  "params.import.riskIndex":
    "索引文件与当前驱动器型号/固件版本不匹配，部分参数可能无法导入。如果需要继续导入，请知晓不同设备型号和软件版本的参数差异。",
  "params.import.fileValue": "文件参数",
  "params.import.noObject": "对象不存在",
  "params.import.import": "导入",
  "params.import.markInList": "在参数列表中标记导入的参数",
  "params.import.writeAsk": "勾选的参数已保存到预设值，是否下发到当前值？",
  "params.import.ok": "确定",
  "params.import.notNow": "暂不",
  "params.import.storeEeprom": "存储到EEPROM",
  "params.import.restartAsk": "所有参数已存储到EEPROM，是否立即重启？",

  // Comparison
  "params.compare.title": "参数对比",
  "params.compare.mismatch": "型号或版本不匹配",
  "params.compare.result": "参数对比结果",
  "params.compare.showAll": "全部显示",
  "params.compare.showSame": "显示相同",
  "params.compare.showDiff": "显示不同",
  "params.compare.apply": "应用",

  // Marking from a file
  "params.mark.driveModel": "当前驱动器型号",
  "params.mark.driveVersion": "当前驱动器软件版本",
  "params.mark.fileModel": "文件驱动器型号",
  "params.mark.fileVersion": "文件驱动器软件版本",
  "params.mark.descFile": "描述（文件）",
  "params.mark.descCurrent": "描述（当前）",
  "params.mark.mark": "标记",

  // Group editor
  "params.group.custom": "自定义组",
  "params.group.renamePlaceholder": "请输入",
  "params.group.deleteAsk": "是否确认删除组及关联索引列表？",
  "params.group.deleteWarn": "删除后，对应二级分组也跟随删除，并将无法恢复。",
  "params.group.choose": "请选择参数组",

  // User units
  "params.unit.feedConstant": "给进常数",
  "params.unit.loadRotation": "负载轴旋转量",
  "params.unit.feed": "给进量",
  "params.unit.mustBePositive": "{label}大于0",
  "params.unit.encoderRaw": "编码器原始精度",
  "params.unit.encoderUsed": "编码器使用精度",
  "params.unit.simIncrement": "模拟增量",
  "params.unit.direction": "旋转方向",
  "params.unit.forward": "正向(默认)",
  "params.unit.reverse": "逆向",
  "params.unit.enable": "启用",
  "params.unit.disable": "停用",

  // Factor group
  "params.factor.posPower": "位置单位幂次",
  "params.factor.velPower": "速度单位幂次",
  "params.factor.accPower": "加速度单位幂次",
  "params.factor.posDim": "位置单位量纲",
  "params.factor.velDim": "速度单位量纲分母",
  "params.factor.accDim": "加速度单位量纲分母",
  "params.factor.posUnit": "当前位置单位",
  "params.factor.velUnit": "当前速度单位",
  "params.factor.accUnit": "当前加速度单位",
  "params.factor.encoder": "编码器分辨率",
  "params.factor.gear": "齿轮比",

  // Parameter-file editor
  "params.file.choose": "选择参数文件",
  "params.file.kind": "参数文件",
  "params.file.info": "文件信息",
  "params.file.created": "创建时间",
  "params.file.index": "索引",
  "params.file.value": "文件值",
  "params.file.saveAs": "文件另存为",
  "params.file.saveAsTitle": "另存为参数文件",
  "params.file.closeAsk": "是否保存当前参数文件？",
  "params.file.dontSave": "不保存",
  "params.file.version": "软件版本",
  "params.file.dat": "配置文件",
  "params.file.updated": "修改时间",
  "params.file.save": "保存",
  "params.file.open": "打开",
  "params.file.close": "关闭",
} as const;

export default zh;
