import type zh from "./help.zh-CN";

// English texts of the version dialog, the update view, the feedback form
// and the assistant panel: the same ids as the Chinese ones.
const en: Record<keyof typeof zh, string> = {
  "help.version.none": "-",
  "help.history.empty": "No earlier versions",
  "help.history.version": "Version",
  "help.newVersion.version": "New version",
  "help.feedback.remove": "Remove",
  "help.assistant.fold": "Fold",
  "help.assistant.unfold": "Unfold",
  "help.assistant.close": "Close",
  "help.assistant.noSite": "No assistant address is set",
};

export default en;
