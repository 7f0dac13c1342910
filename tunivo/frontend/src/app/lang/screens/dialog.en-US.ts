import type zh from "./dialog.zh-CN";

// English texts of the file dialogs the page draws in serve mode.
const en: Record<keyof typeof zh, string> = {
  "dialog.title.file": "Open file",
  "dialog.title.files": "Open files",
  "dialog.title.save": "Save file",
  "dialog.title.folder": "Choose a folder",
  "dialog.up": "Up",
  "dialog.home": "Home",
  "dialog.name": "File name",
  "dialog.ok.open": "Open",
  "dialog.ok.save": "Save",
  "dialog.ok.folder": "Choose",
  "dialog.cancel": "Cancel",
  "dialog.empty": "This folder is empty",
  "dialog.truncated": "Too many entries: only part of the folder is shown",
  "dialog.listFailed": "Cannot read the folder",
  "dialog.noName": "Enter a file name",
  "dialog.badName": "A file name cannot contain /, \\, .. or control characters",
  "dialog.isFolder": "A folder of that name exists",
  "dialog.noChoice": "Choose a file",
  "dialog.replace.title": "The file exists",
  "dialog.replace.ask": "Replace \"{name}\"?",
  "dialog.replace.ok": "Replace",
} as const;

export default en;
