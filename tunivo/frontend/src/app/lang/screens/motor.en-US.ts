import type zh from "./motor.zh-CN";

// English texts of the motor screens: the same ids as the Chinese ones.
const en: Record<keyof typeof zh, string> = {
  // Labels shared by these screens
  "motor.field.required": "Required",
  "motor.common.name": "Name",
  "motor.common.save": "Save",

  // Motor configuration modes
  "motor.mode.library": "Motor library",
  "motor.mode.encoder": "Encoder",
  "motor.mode.custom": "User-defined",

  // Encoder protocols of the motor library ("User-defined" above is the last one)
  "motor.protocol.tamagawa": "Tamagawa high-voltage, all series / low-voltage optical",
  "motor.protocol.tamagawaMagnetic": "Tamagawa low-voltage magnetic",
  "motor.protocol.bissHigh": "BISS-C high-voltage",
  "motor.protocol.bissLow": "BISS-C low-voltage",

  // User motor library
  "motor.user.import": "Import motor configuration",
  "motor.user.fileType": "Motor configuration file",

  // Basic motor settings
  "motor.basic.title": "Basic settings",
  "motor.basic.configMode": "Configuration",
  "motor.basic.code": "Motor model",
  "motor.basic.rereadLibrary": "Reread library",
  "motor.basic.rereadEncoder": "Reread encoder",
  "motor.basic.rereading": "Rereading...",
  "motor.basic.rereadDone": "Reread done",
  "motor.basic.codeReadFailed": "Failed to read the motor model",
  "motor.basic.motorMode": "Motor mode",
  "motor.basic.customName": "User motor name",
  "motor.basic.create": "Create motor",

  // Motor parameter panels
  "motor.panel.info": "Motor data",
  "motor.panel.functions": "Functions",
  "motor.panel.direction": "Rotation direction",
  "motor.panel.excitationMode": "Excitation mode",
  "motor.panel.excitationCurrent": "Excitation current",
  "motor.panel.excitationTime": "Excitation time",
  "motor.panel.tempReference": "Motor temperature reference",
  "motor.panel.iitTime": "Motor I2t time",
  "motor.panel.brakeDelay": "Brake delay",
  "motor.panel.accessory": "Motor accessories",
  "motor.panel.brakeDuty": "Brake duty cycle",
  "motor.panel.apply": "Apply",

  // Motor model dictionary
  "motor.dict.title": "Motor model dictionary",
  "motor.dict.highVoltage": "High-voltage motors",
  "motor.dict.lowVoltage": "Low-voltage motors",
  "motor.dict.choose": "Choose model",
  "motor.dict.unknownCode": "Unknown short code",

  // Switching the configuration mode
  "motor.switch.ask": "Switch the motor configuration mode?",
  "motor.switch.restartNote": "The drive then restarts and reloads the motor data",
  "motor.switch.confirm": "Confirm and restart",
  "motor.switch.modeFailed": "Failed to switch the configuration mode",
  "motor.switch.libraryWriteFailed": "Failed to write the library motor",
  "motor.switch.encoderTypeFailed": "Failed to change the encoder type",
  "motor.switch.clearCodeFailed": "Failed to clear the motor model",
  "motor.switch.noMotor": "No motor detected",
  "motor.switch.checkEncoder": "Check the encoder wiring and the encoder protocol",
  "motor.switch.initCtlFailed": "Failed to initialise the control parameters",
  "motor.switch.userLibraryFailed": "Failed to get the user motor library",

  // Applying motor parameters
  "motor.apply.failed": "Write failed",
  "motor.apply.checkInput": "Check the entered values",
  "motor.apply.noValue": "No value",
  "motor.apply.confirm": "The following parameters will be written",
  "motor.apply.colIndex": "Index",
  "motor.apply.colArea": "Area",
  "motor.apply.colNote": "Remark",
  "motor.apply.restoredOnRestart": "Restored on restart",
  "motor.apply.someRestored": "; some of them are restored on restart",
  "motor.apply.writeOnly": "Write only",
  "motor.apply.saveRestart": "Save and restart",
  "motor.apply.initAsk": "Initialise the control parameters automatically?",
  "motor.apply.yes": "Yes",

  // Saving motor parameters
  "motor.save.codeWriteFailed": "Failed to write the motor model",
  "motor.save.restartNeeded": "These parameters take effect after a restart; to apply them now, click \"Restart now\"",
  "motor.save.restartLater": "Restart later",
  "motor.save.restartNow": "Restart now",

  // Command settings tabs
  "motor.cmd.speed": "Speed control",
  "motor.cmd.position": "Position control",
  "motor.cmd.pulse": "Pulse control",
  "motor.cmd.torque": "Torque control",
  "motor.cmd.homing": "Homing",
  "motor.cmd.currentMode": "(current mode)",

  // CANopen and EtherCAT objects (the PDO mapping refusal is a reply text)
  "motor.can.syncId": "SYNC ID",
  "motor.can.baud": "CAN bit rate",
  "motor.can.vendorId": "Vendor ID",
  "motor.can.guardTime": "Guard time",
  "motor.can.lifeTimeFactor": "Life time factor",
  "motor.can.guardId": "Node guarding ID",
  "motor.can.emcyStation": "Emergency message station",
  "motor.can.heartbeatTime": "Producer heartbeat time",
  "motor.can.consumerHeartbeat": "Consumer heartbeat",
  "motor.can.commLossMode": "Action on communication loss",
  "motor.can.ecanPosition": "ECAN synchronous position mode",
  "motor.can.ecanVelocity": "ECAN synchronous velocity mode",
  "motor.can.ecanTorque": "ECAN synchronous torque mode",
  "motor.can.interpolation": "Interpolation mode",

  // Digital inputs and outputs
  "motor.io.inputs": "Digital inputs (DI)",
  "motor.io.outputs": "Digital outputs (DO)",
  "motor.io.pin": "Pin",
  "motor.io.virtual": "Virtual",
  "motor.io.physical": "Physical",
  "motor.io.simulate": "Simulate",
  "motor.io.polarity": "Polarity",
  "motor.io.active": "Active",
  "motor.io.unknownKind": "Unknown type",

  // Gantry settings and monitors
  "motor.gantry.params": "Gantry parameters",
  "motor.gantry.axisRole": "This axis:",
  "motor.gantry.type": "Gantry type:",
  "motor.gantry.syncDirection": "Sync direction:",
  "motor.gantry.posKp": "Gantry sync position loop proportional gain",
  "motor.gantry.posKi": "Gantry sync position loop integral gain",
  "motor.gantry.velKp": "Gantry sync velocity loop proportional gain",
  "motor.gantry.velKi": "Gantry sync velocity loop integral gain",
  "motor.gantry.deviationClear": "Sync deviation compensation",
  "motor.gantry.deviationMonitor": "Position deviation monitor",
  "motor.gantry.deviationAlarm": "Position deviation alarm threshold",
  "motor.gantry.deviation": "Position deviation",
  "motor.gantry.masterMonitor": "Master axis status",
  "motor.gantry.slaveMonitor": "Slave axis status",
  "motor.gantry.actualPosition": "Actual position",
  "motor.gantry.actualVelocity": "Actual velocity",
  "motor.gantry.actualCurrent": "Actual current",

  // Gantry alignment
  "motor.gantry.alignParams": "Gantry alignment",
  "motor.gantry.alignMode": "Alignment mode",
  "motor.gantry.homingConfig": "Homing configuration",
  "motor.gantry.alignTorque": "Alignment torque",
  "motor.gantry.alignSpeed": "Alignment speed",
  "motor.gantry.alignCount": "Alignment attempts",
  "motor.gantry.alarmTimeout": "Alarm time-out",
  "motor.gantry.alignStart": "Start alignment",
  "motor.gantry.alignStop": "Stop alignment",
  "motor.gantry.enable": "Enable",
  "motor.gantry.disable": "Disable",
  "motor.gantry.modeWriteFailed": "Failed to write the operation mode",
  "motor.gantry.modeSetFailed": "Failed to set the operation mode",

  // Position table columns
  "motor.posTable.index": "Index",
  "motor.posTable.mode": "Mode",
  "motor.posTable.trigger": "Trigger",
  "motor.posTable.position": "Position (inc)",
  "motor.posTable.speed": "Speed (rpm)",
  "motor.posTable.delay": "Delay (ms)",
  "motor.posTable.accel": "Acceleration",
  "motor.posTable.decel": "Deceleration",
  "motor.posTable.loops": "Loops",
  "motor.posTable.remaining": "Remaining",
  "motor.posTable.jumpMode": "Jump mode",
  "motor.posTable.jumpCondition": "Jump condition",
  "motor.posTable.next": "Next",
  "motor.posTable.controlRegister": "Control register",

  // Position table row modes and triggers
  "motor.posTable.absolute": "Absolute",
  "motor.posTable.relativeTarget": "Relative to target",
  "motor.posTable.relativeActual": "Relative to actual",
  "motor.posTable.ignore": "Ignore",
  "motor.posTable.wait": "Wait",
  "motor.posTable.interrupt": "Interrupt",

  // Position table operations and files
  "motor.posTable.copy": "Copy",
  "motor.posTable.paste": "Paste",
  "motor.posTable.clear": "Clear",
  "motor.posTable.read": "Read",
  "motor.posTable.write": "Write",
  "motor.posTable.editing": "Editing",
  "motor.posTable.currentIndex": "Current index",
  "motor.posTable.exportTitle": "Export position table",
  "motor.posTable.fileType": "Position table file",
  "motor.posTable.readError": "The file could not be read",

  // Screen actions and states
  "motor.cmd.can": "CAN",
  "motor.cmd.ecat": "EtherCAT",
  "motor.cmd.start": "Start",
  "motor.cmd.stop": "Stop",
  "motor.cmd.relative": "Relative move",
  "motor.cmd.homingAttained": "Homing done",
  "motor.cmd.homingNotAttained": "Not homed",
  "motor.user.title": "User motor library",
  "motor.user.rename": "Rename",
  "motor.user.delete": "Delete",
  "motor.user.export": "Export motor configuration",
  "motor.user.exists": "A motor of this name exists",
  "motor.switch.done": "Motor configuration mode switched",
};

export default en;
