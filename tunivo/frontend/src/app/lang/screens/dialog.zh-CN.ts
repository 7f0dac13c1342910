// Chinese texts of the file dialogs the page draws in serve mode.
const zh = {
  "dialog.title.file": "打开文件",
  "dialog.title.files": "打开文件",
  "dialog.title.save": "保存文件",
  "dialog.title.folder": "选择文件夹",
  "dialog.up": "上一级",
  "dialog.home": "主文件夹",
  "dialog.name": "文件名",
  "dialog.ok.open": "打开",
  "dialog.ok.save": "保存",
  "dialog.ok.folder": "选择",
  "dialog.cancel": "取消",
  "dialog.empty": "此文件夹为空",
  "dialog.truncated": "文件过多，仅显示一部分",
  "dialog.listFailed": "无法读取文件夹",
  "dialog.noName": "请输入文件名",
  "dialog.badName": "文件名不能包含 /、\\、.. 或控制字符",
  "dialog.isFolder": "已有同名文件夹",
  "dialog.noChoice": "请选择文件",
  "dialog.replace.title": "文件已存在",
  "dialog.replace.ask": "是否替换“{name}”？",
  "dialog.replace.ok": "替换",
} as const;

export default zh;
