import type zh from "./scope.zh-CN";

// English texts of the scope screens: the same ids as the Chinese ones.
const en: Record<keyof typeof zh, string> = {
  // Buttons shared by the head, the tools and the lists
  "scope.action.start": "Start",
  "scope.action.stop": "Stop",
  "scope.action.import": "Import",
  "scope.action.export": "Export",
  "scope.action.delete": "Delete",

  // Capture modes and the screen head
  "scope.mode.trigger": "Triggered scope",
  "scope.mode.continuous": "Continuous scope",
  "scope.head.status": "Status:",
  "scope.status.idle": "Idle",
  "scope.status.collecting": "Capturing",
  "scope.status.fault": "Fault",
  "scope.head.captureCount": "Captures",
  "scope.head.repeat": "Repeat",
  "scope.head.reread": "Read again",

  // Channel objects
  "scope.objects.common": "Common objects",
  "scope.objects.optional": "Available objects",
  "scope.objects.more": "More",
  "scope.objects.order": "Channel order",

  // Trigger settings
  "scope.trigger.title": "Trigger",
  "scope.trigger.source": "Trigger source",
  "scope.trigger.type": "Trigger type",
  "scope.trigger.rising": "Rising edge",
  "scope.trigger.falling": "Falling edge",
  "scope.trigger.both": "Both edges",
  "scope.trigger.level": "Trigger level",
  "scope.trigger.offset": "Trigger offset",
  "scope.trigger.compare": "Comparison",
  "scope.trigger.signed": "Signed",
  "scope.trigger.absolute": "Absolute value",
  "scope.trigger.useMask": "Use mask",

  // Sampling settings
  "scope.sample.period": "Sample period",
  "scope.sample.points": "Samples",
  "scope.sample.time": "Sampling time",
  "scope.sample.maxPoints": "Max. samples",
  "scope.sample.range": "Range",

  // Sampling-settings files and presets
  "scope.settings.export": "Export sampling settings",
  "scope.settings.fileType": "Sampling settings file",
  "scope.settings.keep": "Save preset",
  "scope.settings.keepTitle": "Save sampling preset",
  "scope.settings.keepTip": "Keep the current sampling settings as a preset",
  "scope.settings.name": "Preset name",
  "scope.settings.nameRequired": "A name is required",
  "scope.settings.nameTaken": "Already exists",
  "scope.settings.kept": "Preset saved",
  "scope.settings.auto": "Presets",
  "scope.settings.autoList": "Sampling presets",
  "scope.settings.parseError": "File could not be parsed: {reason}",
  "scope.settings.empty": "The file holds no data",
  "scope.settings.readError": "File could not be read",
  "scope.settings.uploadFailed": "File import failed",
  "scope.settings.loaded": "{name} loaded",

  // Wave list
  "scope.waves.history": "Wave history",
  "scope.waves.unsaved": "Unsaved",
  "scope.waves.import": "Import wave",
  "scope.waves.rename": "Rename",
  "scope.waves.saveToProject": "Save to project",
  "scope.waves.saveAs": "Save as",
  "scope.waves.first": "This is the first wave",
  "scope.waves.last": "This is the last wave",
  "scope.waves.closeAsk": "Some captured waves are not saved. Close anyway?",

  // Capture and decoding
  "scope.capture.disconnected": "Connection failed",
  "scope.capture.noChannel": "No channel configured",
  "scope.capture.channelRowsFailed": "Failed to get the channel objects",
  "scope.capture.unsupportedType": "Unsupported channel data type",
  "scope.capture.badData": "Bad data; capture failed",

  // Wave records in the project
  "scope.record.saved": "Saved",
  "scope.record.saveFailed": "Save failed",
  "scope.record.saveProjectFirst": "Save the project first",
  "scope.record.deleted": "Deleted",
  "scope.record.deleteFailed": "Delete failed",

  // Wave files
  "scope.file.defaultName": "wave",
  "scope.file.exportTitle": "Export wave",
  "scope.file.waveType": "Wave file",
  "scope.file.csvType": "CSV file",
  "scope.file.folderFailed": "Failed to open the folder",
  "scope.file.exported": "Exported",
  "scope.file.partlyExported": "Partly exported",
  "scope.file.exportFailed": "Export failed",
  "scope.file.noData": "The wave has no data",
  "scope.file.notJson": "The file could not be parsed; choose a valid JSON file",

  // Screenshot
  "scope.shot.defaultName": "wave screenshot",
  "scope.shot.title": "Export wave screenshot",
  "scope.shot.fileType": "Screenshot",

  // CSV export (trigger lines use the trigger texts above)
  "scope.csv.version": "Software version",
  "scope.csv.time": "Time",
  "scope.csv.none": "None",
  "scope.csv.raw": "raw",
  "scope.csv.interval": "Sample interval",
  "scope.csv.sampleCount": "Sample count",
  "scope.csv.channelNo": "Channel",
  "scope.csv.object": "Object",
  "scope.csv.objectIndex": "Object index",
  "scope.csv.channelUnit": "Unit",
  "scope.csv.index": "No.",
};

export default en;
