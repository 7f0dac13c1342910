import type zh from "./params.zh-CN";

// English texts of the params screens: the same ids as the Chinese ones.
const en: Record<keyof typeof zh, string> = {
  // Drive and result texts the frame uses as well
  "params.shared.opFailed": "Operation failed",
  "params.shared.storeFailed": "Store failed",
  "params.shared.driveModel": "Drive model",

  // Loading the parameter list
  "params.load.datMissing": "DAT file missing",
  "params.load.datFailed": "Failed to load the DAT",
  "params.load.rowsFailed": "Failed to get the DAT parameters",
  "params.load.depsFailed": "Failed to get the dependent OD parameters",

  // List columns
  "params.col.index": "Index",
  "params.col.modbus": "Modbus address",
  "params.col.panel": "Panel code",
  "params.col.desc": "Description",
  "params.col.preset": "Preset",
  "params.col.current": "Current value",
  "params.col.max": "Max",
  "params.col.min": "Min",
  "params.col.unit": "Unit",
  "params.col.effect": "Takes effect",

  // Column filters
  "params.filter.differs": "Differs from current value",
  "params.filter.readOnly": "Read-only",
  "params.filter.writable": "Writable",
  "params.filter.readOk": "Read OK",
  "params.filter.readFailed": "Read failed",

  // When a write takes effect
  "params.effect.now": "Immediately",
  "params.effect.afterDisable": "After disable",
  "params.effect.afterRestart": "After save and restart",

  // Search and list tools
  "params.search.placeholder": "Search by keyword",
  "params.list.onlyChecked": "Show checked only",
  "params.list.refresh": "Refresh page",
  "params.list.batch": "Batch",
  "params.list.writePresets": "Write checked presets",
  "params.list.autoMark": "Auto mark",
  "params.list.unhide": "Unhide",

  // Row menu
  "params.menu.addToGroup": "Add to group",
  "params.menu.addOk": "Added",
  "params.menu.addFailed": "Failed to add",
  "params.menu.addToWatch": "Add to watch",
  "params.menu.removeFromGroup": "Remove from this group",

  // Units and display
  "params.unit.internal": "Internal unit",
  "params.unit.none": "None",
  "params.value.previewOnly": "Preview only",
  "params.widget.ok": "OK",
  "params.widget.cancel": "Cancel",

  // Editing a preset
  "params.edit.lengthShouldBe": "Length must be",
  "params.edit.badValue": "invalid value",
  "params.edit.convertFailed": "Unit conversion failed",
  "params.edit.badFormat": "Invalid format",
  "params.edit.negativeUnsigned": "The raw value must not be below 0",
  "params.edit.outOfLimits": "Out of limits",
  "params.edit.min": "Min",
  "params.edit.max": "Max",

  // Writing checked presets
  "params.batch.currentGroupOnly": "Current group only",
  "params.batch.total": "Total",
  "params.batch.selected": "Selected",
  "params.batch.write": "Write",
  "params.batch.badPreset": "Invalid preset value",

  // Saving to the drive's memory
  "params.save.ctl": "Save control parameters",
  "params.save.motor": "Save motor parameters",
  "params.save.targetCtl": "control parameters",
  "params.save.targetMotor": "motor parameters",
  "params.save.ask": "Save the {target} to the drive?",
  "params.save.risk": "Risk: after you confirm, all {target} presets are written to the drive's memory.",

  // Export
  "params.export.title": "Export",
  "params.export.checked": "Export checked parameters",
  "params.export.all": "Export all parameters",
  "params.export.indexOnly": "Index only",
  "params.export.modelMissing": "Failed to get the drive model",
  "params.export.versionMissing": "Failed to get the software version",
  "params.export.titleParams": "Export parameters",
  "params.export.titleIndex": "Export index",
  "params.export.filterIndex": "Index file",
  "params.export.go": "Export",

  // Import
  "params.import.title": "Import",
  "params.import.parseFailed": "Could not parse the file; choose a valid JSON file",
  "params.import.riskTitle": "Import parameters",
  "params.import.riskHead": "Risk",
  "params.import.risk":
    "The parameter file does not match this drive's model or firmware version, so some parameters may not import. Continue only if you know how the parameters differ between models and software versions.",
  "params.import.riskIndex":
    "The index file does not match this drive's model or firmware version, so some parameters may not import. Continue only if you know how the parameters differ between models and software versions.",
  "params.import.fileValue": "File value",
  "params.import.noObject": "Object does not exist",
  "params.import.import": "Import",
  "params.import.markInList": "Mark the imported parameters in the list",
  "params.import.writeAsk": "The checked parameters were saved as presets. Write them to the drive now?",
  "params.import.ok": "OK",
  "params.import.notNow": "Not now",
  "params.import.storeEeprom": "Store to EEPROM",
  "params.import.restartAsk": "All parameters were stored to EEPROM. Restart the drive now?",

  // Comparison
  "params.compare.title": "Compare",
  "params.compare.mismatch": "Model or version does not match",
  "params.compare.result": "Comparison result",
  "params.compare.showAll": "Show all",
  "params.compare.showSame": "Show equal",
  "params.compare.showDiff": "Show different",
  "params.compare.apply": "Apply",

  // Marking from a file
  "params.mark.driveModel": "Drive model",
  "params.mark.driveVersion": "Drive software version",
  "params.mark.fileModel": "File drive model",
  "params.mark.fileVersion": "File drive software version",
  "params.mark.descFile": "Description (file)",
  "params.mark.descCurrent": "Description (current)",
  "params.mark.mark": "Mark",

  // Group editor
  "params.group.custom": "Custom group",
  "params.group.renamePlaceholder": "Enter a name",
  "params.group.deleteAsk": "Delete the group and its index list?",
  "params.group.deleteWarn": "Its subgroups are deleted with it, and this cannot be undone.",
  "params.group.choose": "Choose a parameter group",

  // User units
  "params.unit.feedConstant": "Feed constant",
  "params.unit.loadRotation": "Load shaft revolutions",
  "params.unit.feed": "Feed",
  "params.unit.mustBePositive": "{label} must be greater than 0",
  "params.unit.encoderRaw": "Encoder native resolution",
  "params.unit.encoderUsed": "Encoder resolution used",
  "params.unit.simIncrement": "Simulated increments",
  "params.unit.direction": "Direction of rotation",
  "params.unit.forward": "Forward (default)",
  "params.unit.reverse": "Reverse",
  "params.unit.enable": "Enable",
  "params.unit.disable": "Disable",

  // Factor group
  "params.factor.posPower": "Position unit exponent",
  "params.factor.velPower": "Velocity unit exponent",
  "params.factor.accPower": "Acceleration unit exponent",
  "params.factor.posDim": "Position unit dimension",
  "params.factor.velDim": "Velocity unit denominator",
  "params.factor.accDim": "Acceleration unit denominator",
  "params.factor.posUnit": "Current position unit",
  "params.factor.velUnit": "Current velocity unit",
  "params.factor.accUnit": "Current acceleration unit",
  "params.factor.encoder": "Encoder resolution",
  "params.factor.gear": "Gear ratio",

  // Parameter-file editor
  "params.file.choose": "Choose a parameter file",
  "params.file.kind": "Parameter file",
  "params.file.info": "File information",
  "params.file.created": "Created",
  "params.file.index": "Index",
  "params.file.value": "File value",
  "params.file.saveAs": "Save file as",
  "params.file.saveAsTitle": "Save parameter file as",
  "params.file.closeAsk": "Save the current parameter file?",
  "params.file.dontSave": "Don't save",
  "params.file.version": "Software version",
  "params.file.dat": "Configuration file",
  "params.file.updated": "Modified",
  "params.file.save": "Save",
  "params.file.open": "Open",
  "params.file.close": "Close",
};

export default en;
