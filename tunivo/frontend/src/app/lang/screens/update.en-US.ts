import type zh from "./update.zh-CN";

// English texts of the update screens: the same ids as the Chinese ones.
const en: Record<keyof typeof zh, string> = {
  // Tools and help dialogs
  "update.version.title": "Version",
  "update.feedback.title": "Feedback",
  "update.firmware.title": "Firmware download",
  "update.assistant.title": "AI assistant",
  "update.guide.caption": "Installation guide",

  // Version dialog
  "update.version.autoCheck": "Check for updates at start-up",
  "update.version.checkFailed": "Failed to check for updates",
  "update.version.current": "Current version",
  "update.version.releasedAt": "Released",
  "update.version.notes": "Release notes",
  "update.version.check": "Check for updates",
  "update.version.latest": "You have the latest version",
  "update.version.readFailed": "Failed to read the version information",

  // Version dialog: earlier versions
  "update.history.tab": "Earlier versions",
  "update.history.readFailed": "Failed to read the earlier versions",
  "update.history.install": "Install this version",
  "update.history.downloading": "Downloading {percent}%",
  "update.history.installFailed": "Installation failed",

  // New version found
  "update.newVersion.title": "New version available",
  "update.newVersion.ignore": "Ignore",
  "update.newVersion.update": "Update",
  "update.newVersion.failed": "Update failed",

  // Feedback form
  "update.feedback.typeLabel": "Type",
  "update.feedback.type.bug": "Bug",
  "update.feedback.type.demand": "Feature request",
  "update.feedback.bugDesc": "Bug description",
  "update.feedback.demandDesc": "Request description",
  "update.feedback.required": "Required",
  "update.feedback.bugPics": "Bug screenshots:",
  "update.feedback.demandPics": "Request screenshots:",
  "update.feedback.attachment": "Attachment:",
  "update.feedback.contact": "Contact",
  "update.feedback.withLog": "Upload logs",
  "update.feedback.submit": "Submit",
  "update.feedback.submitted": "Submitted",
  "update.feedback.submitFailed": "Submission failed",

  // Feedback form: pictures and attachment
  "update.feedback.choosePic": "Choose",
  "update.feedback.chooseFile": "Choose file",
  "update.feedback.picFailed": "Failed to choose the picture",
  "update.feedback.fileFailed": "Failed to choose the file",
  "update.feedback.tooLarge": "The {fileType} must not exceed {size}",
  "update.feedback.listed": "This {fileType} is already added",
  "update.feedback.pic": "picture",
  "update.feedback.file": "file",

  // Firmware download: firmware file
  "update.firmware.choose": "Choose firmware",
  "update.firmware.info": "Firmware information",
  "update.firmware.models": "Models",
  "update.firmware.id": "Firmware ID",
  "update.firmware.checkCode": "Checksum",
  "update.firmware.deleteTitle": "Remove?",
  "update.firmware.deleteAsk": "This path no longer exists. Remove it from the history?",

  // Firmware download: devices
  "update.firmware.scan": "Scan for devices",
  "update.firmware.col.ble": "Bluetooth module",
  "update.firmware.col.checkCode": "Firmware checksum",
  "update.firmware.col.state": "Download status",
  "update.firmware.state.running": "Downloading",
  "update.firmware.state.done": "Done",
  "update.firmware.state.idle": "Not started",

  // Firmware download: the download and its steps
  "update.firmware.download": "Download",
  "update.firmware.chooseBle": "Choose a Bluetooth device",
  "update.firmware.step.brush_connect": "Connect",
  "update.firmware.step.brush_handshake": "Handshake",
  "update.firmware.step.brush_match_firmware": "Match firmware",
  "update.firmware.step.brush_erase_eeprom": "Erase old firmware",
  "update.firmware.step.brush_write_eeprom": "Write new firmware",
  "update.firmware.step.brush_end": "Download complete",
  "update.firmware.elapsed": "Elapsed",
  "update.firmware.done.title": "Firmware downloaded",
  "update.firmware.done.text": "If an EEPROM data error alarm appears, initialise the parameters, save the control parameters, then restart the drive",
  "update.firmware.tip": "Note: if communication is lost during the download, power the drive off and on again before scanning",
  "update.firmware.abort": "Abort",
  "update.firmware.abortAsk": "Abort the firmware download? The drive will not work properly afterwards",
  "update.repair.title": "Driver fault",
  "update.repair.text": "The driver of this adapter is faulty; please repair it",
  "update.repair.cancel": "Cancel",
  "update.repair.fix": "Repair",

  // Firmware download: the dialog's own labels
  "update.firmware.version": "Software version",
  "update.firmware.baudDownload": "Download baud rate",
  "update.firmware.scanStart": "Start scan",
  "update.firmware.scanStop": "Stop scan",
  "update.firmware.scanning": "Scanning...",
  "update.firmware.scanDone": "Scan done: {count}",
  "update.firmware.col.status": "Status",
  "update.firmware.col.no": "Station",
  "update.firmware.col.name": "Name",
  "update.firmware.col.version": "Software version",
  "update.firmware.col.sn": "Serial number",
  "update.firmware.state.failed": "Failed",
  "update.firmware.failed": "Failed",
  "update.firmware.confirm": "OK",
  "update.firmware.needFile": "Choose a firmware file",
  "update.firmware.needDevice": "Scan for the drive first",
};

export default en;
