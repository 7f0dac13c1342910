import type zh from "./faults.zh-CN";

// English texts of the faults screens: the same ids as the Chinese ones.
const en: Record<keyof typeof zh, string> = {
  // Texts the update dialogs use as well
  "faults.shared.failed": "Failed",
  "faults.shared.confirm": "Confirm",
  "faults.shared.close": "Close",
  "faults.shared.status": "Status",

  // Stop and reset control of the function bar
  "faults.stop.entry": "Quick stop/Reset",
  "faults.stop.stop": "Quick stop",
  "faults.stop.reset": "Release quick stop",
  "faults.stop.notEnabled": "Not enabled; quick stop has no effect",
  "faults.stop.readFailed": "Failed to read the quick stop state",
  "faults.stop.statusFailed": "Failed to read the status",
  "faults.stop.done": "Quick stop done",
  "faults.stop.failed": "Quick stop failed; check whether a digital input is assigned the [Enable] function",
  "faults.stop.releaseTimeout": "Timed out waiting for the axis to be released",
  "faults.stop.statusWordFailed": "Failed to read the status word",
  "faults.stop.resetFailed": "Reset failed; check whether a digital input is assigned the [Enable] or [Quick stop] function",

  // Digital inputs that stand in the way of a stop or a reset
  "faults.din.input": "Digital input",
  "faults.din.enable": "is assigned the [Enable] function",
  "faults.din.quickStop": "is assigned the [Quick stop] function",
  "faults.din.faultReset": "is assigned the [Fault reset] function",
  "faults.din.stopHint": "so the quick stop cannot be controlled from the button. Remove the enable and quick stop functions from these inputs, then try again.",
  "faults.din.stopWarn": "Once removed, the drive can no longer be enabled or quick-stopped through the I/O; reassign the functions by hand if needed!",
  "faults.din.resetHint": "so the fault cannot be reset from the button. Remove the enable and fault reset functions from these inputs, then try again.",
  "faults.din.resetWarn": "Once removed, the drive can no longer be enabled or reset through the I/O; reassign the functions by hand if needed!",
  "faults.din.attention": "Please note",
  "faults.din.ok": "OK",
  "faults.din.clearAll": "Remove all",
  "faults.din.clearFailed": "Operation failed",

  // Fault reset
  "faults.reset.button": "Reset",
  "faults.reset.done": "Reset done",
  "faults.reset.failed": "Reset failed",
  "faults.reset.notTaken": "Reset failed; make sure no digital input is assigned the [Fault reset] or [Enable] function",

  // Factory reset
  "faults.factory.title": "Factory reset",
  "faults.factory.ask": "The device restarts by itself after a factory reset. Continue?",
  "faults.factory.backup": "Back up all parameters first",
  "faults.factory.cancel": "Cancel",
  "faults.factory.continue": "Continue",
  "faults.factory.restore": "Restore",
  "faults.factory.failed": "Factory reset failed",
  "faults.factory.storeFailed": "Failed to store the control-loop parameters",

  // Fault indicator of the footer
  "faults.indicator.none": "No fault",
  "faults.indicator.alarm": "Fault (0x{code})",
  "faults.indicator.title": "Device fault",
  "faults.indicator.noRow": "This fault is not defined in the DAT",
  "faults.indicator.details": "Details",
  "faults.indicator.noDevice": "Device not found",
  "faults.indicator.reset": "Reset fault",

  // Fields of a fault: footer popup, current error, history
  "faults.field.code": "Error code",
  "faults.field.name": "Error name",
  "faults.field.resettable": "Resettable",
  "faults.field.level": "Error level",

  // Fault screen: current error
  "faults.screen.title": "Faults",
  "faults.screen.datFailed": "Failed to read the fault table of the DAT",
  "faults.current.axis": "Axis",
  "faults.current.resetEncoder": "Reset encoder",

  // Fault screen: error status words and their masks
  "faults.status.word1": "Error status word 1",
  "faults.status.word2": "Error status word 2",
  "faults.status.bit": "No.",
  "faults.status.desc": "Description",
  "faults.status.masked": "Masked",
  "faults.status.active": "Active",
  "faults.status.maskedState": "--",
  "faults.status.setDone": "Set",
  "faults.status.setFailed": "Setting failed",

  // Error status word 1, by bit
  "faults.status1.bit0": "Extended error",
  "faults.status1.bit1": "Encoder ABZ or communication fault",
  "faults.status1.bit2": "Encoder UVW or internal fault",
  "faults.status1.bit3": "Encoder count or CRC error",
  "faults.status1.bit4": "Drive overtemperature",
  "faults.status1.bit5": "DC bus overvoltage",
  "faults.status1.bit6": "DC bus undervoltage",
  "faults.status1.bit7": "Drive output short circuit",
  "faults.status1.bit8": "Braking resistor fault",
  "faults.status1.bit9": "Following error above the limit",
  "faults.status1.bit10": "Logic voltage",
  "faults.status1.bit11": "Motor or drive I²t fault",
  "faults.status1.bit12": "Input pulse frequency too high",
  "faults.status1.bit13": "Motor overtemperature",
  "faults.status1.bit14": "Motor UV fault or encoder data error",
  "faults.status1.bit15": "EEPROM data error",

  // Error status word 2, by bit
  "faults.status2.bit0": "Current sensor fault",
  "faults.status2.bit1": "Watchdog fault",
  "faults.status2.bit2": "Unexpected interrupt",
  "faults.status2.bit3": "MCU fault",
  "faults.status2.bit4": "Motor configuration error",
  "faults.status2.bit5": "Logic output fault",
  "faults.status2.bit6": "STO1",
  "faults.status2.bit7": "STO2",
  "faults.status2.bit8": "Extension alarm",
  "faults.status2.bit9": "Positive limit alarm",
  "faults.status2.bit10": "Negative limit alarm",
  "faults.status2.bit11": "SPI fault",
  "faults.status2.bit12": "CAN bus fault",
  "faults.status2.bit13": "Full closed-loop fault",
  "faults.status2.bit14": "Main encoder ABZ fault",
  "faults.status2.bit15": "Main encoder count error",

  // Fault screen: diagnosis of the current error
  "faults.diag.tab": "Diagnosis",
  "faults.diag.record": "Record at the time of the fault",
  "faults.diag.value": "Value",
  "faults.diag.unit": "Unit",
  "faults.diag.cause": "Cause",
  "faults.diag.remedy": "Remedy",
  "faults.diag.empty": "No data",

  // Fields of an error history record
  "faults.record.time": "Time",
  "faults.record.busVoltage": "Bus voltage",
  "faults.record.speed": "Speed",
  "faults.record.current": "Current",
  "faults.record.driveTemp": "Drive temperature",
  "faults.record.mode": "Operation mode",
  "faults.record.pwm": "PWM state",
  "faults.record.encoderTemp": "Encoder temperature",

  // Fault screen: error history
  "faults.history.tab": "Error history",
  "faults.history.read": "Read",
  "faults.history.time": "Time (min)",
  "faults.history.busVoltage": "Bus voltage (V)",
  "faults.history.speed": "Speed (rpm)",
  "faults.history.current": "Current (A)",
  "faults.history.driveTemp": "Drive temperature (°C)",
  "faults.history.encoderTemp": "Encoder temperature (°C)",
  "faults.history.clear": "Clear",
  "faults.history.clearDone": "History cleared",
  "faults.history.clearFailed": "Clearing failed",

  // Manufacturer password before clearing the history
  "faults.password.title": "Enter the manufacturer password",
  "faults.password.label": "Manufacturer password",
  "faults.password.required": "The manufacturer password is required",
  "faults.password.wrong": "Wrong manufacturer password",

  // Fault screen, second layout: diagnosis
  "faults.v2.diagTab": "Diagnosis",
  "faults.v2.faults": "Active faults",
  "faults.v2.warnings": "Active warnings",
  "faults.v2.index": "No.",
  "faults.v2.code": "Fault code",
  "faults.v2.name": "Fault name",
  "faults.v2.level": "Fault level",
  "faults.v2.check": "How to verify",

  // Fault screen, second layout: history
  "faults.v2.historyTab": "History",
  "faults.v2.faultHistory": "Fault history",
  "faults.v2.warningHistory": "Warning history",

  // Fault screen, second layout: fault dictionary
  "faults.v2.dictionary": "Fault dictionary",
  "faults.v2.bit": "Fault bit",
  "faults.v2.search": "Search...",
};

export default en;
