// Chinese texts of the version dialog, the update view, the feedback form
// and the assistant panel, beyond the update screens' own.
const zh = {
  "help.version.none": "-",
  "help.history.empty": "没有更早的版本",
  "help.history.version": "版本",
  "help.newVersion.version": "新版本",
  "help.feedback.remove": "删除",
  "help.assistant.fold": "收起",
  "help.assistant.unfold": "展开",
  "help.assistant.close": "关闭",
  "help.assistant.noSite": "未设置AI助手地址",
} as const;

export default zh;
