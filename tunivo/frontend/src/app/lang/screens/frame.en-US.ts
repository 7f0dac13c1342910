import type zh from "./frame.zh-CN";

// English texts of the frame screens: the same ids as the Chinese ones.
const en: Record<keyof typeof zh, string> = {
  // Top menu and function-bar groups
  "frame.menu.start": "Start",
  "frame.menu.project": "Project",
  "frame.menu.tools": "Tools",
  "frame.menu.help": "Help",
  "frame.group.function": "Functions",
  "frame.group.control": "Control",
  "frame.group.params": "Parameters",
  "frame.group.stopReset": "E-stop/Reset",

  // Function-bar commands
  "frame.fn.save": "Save project",
  "frame.fn.saveAs": "Save project as",
  "frame.fn.close": "Close project",
  "frame.fn.factoryReset": "Factory reset",
  "frame.fn.dio": "I/O settings",
  "frame.fn.tuneOn": "Gain tuning",
  "frame.fn.wave": "Oscilloscope",
  "frame.fn.fault": "Faults",
  "frame.fn.conn": "Connect",
  "frame.fn.restart": "Restart",
  "frame.fn.direct": "Direction",
  "frame.fn.start": "Enable",
  "frame.fn.initParam": "Initialise parameters",
  "frame.fn.saveCtlParam": "Store control parameters",
  "frame.fn.saveMcParam": "Store motor parameters",
  "frame.fn.firmwareBrush": "Firmware download",
  "frame.fn.openParamFile": "Open parameter file",
  "frame.fn.aiHelp": "AI assistant",
  "frame.fn.userManual": "User manual",
  "frame.fn.appVersion": "Version",
  "frame.fn.site": "Website",
  "frame.fn.feedback": "Feedback",

  // Function menu and workspace tabs
  "frame.func.codesFailed": "Failed to get the function codes",
  "frame.tabs.moveLeft": "Move to left pane",
  "frame.tabs.moveRight": "Move to right pane",
  "frame.tabs.closeLeft": "Close tabs to the left",
  "frame.tabs.closeRight": "Close tabs to the right",
  "frame.tabs.closeAll": "Close all",
  "frame.tabs.closeOthers": "Close others",
  "frame.tabs.empty": "Choose a device and a function to start configuring",
  "frame.tabs.crashed": "Oops, this screen crashed!",

  // Title bar
  "frame.title.lang": "Language",
  "frame.title.langZh": "Chinese",
  "frame.title.langEn": "English",
  "frame.title.normalMode": "Normal mode",
  "frame.title.expertMode": "Expert mode",

  // Device panel and device card
  "frame.panel.devices": "Devices",
  "frame.panel.config": "Configuration",
  "frame.card.current": "Current device:",
  "frame.card.changeStation": "Change station",
  "frame.card.copied": "Copied",
  "frame.card.errorCode": "Error code",
  "frame.card.noFault": "No fault",
  "frame.card.online": "Online state",
  "frame.card.connected": "Connected",
  "frame.card.firmwareCrc": "Firmware checksum",
  "frame.card.cpuVersion": "Processor version",
  "frame.card.motorBarcode": "Motor barcode",

  // Watch panel
  "frame.watch.title": "Parameter watch",
  "frame.watch.searchPlaceholder": "Enter an ID or name",
  "frame.watch.add": "Add",
  "frame.watch.remove": "Remove from watch",

  // Footer
  "frame.footer.messages": "System messages",
  "frame.footer.clear": "Clear",
  "frame.footer.noMessages": "No messages",
  "frame.footer.link": "Link status",
  "frame.footer.enabled": "Enabled",
  "frame.footer.disabled": "Disabled",
  "frame.footer.estop": "E-stop",
  "frame.footer.limit": "Limit",
  "frame.footer.opMode": "Operation mode",
  "frame.footer.velocity": "Velocity feedback",
  "frame.footer.position": "Position feedback",
  "frame.footer.current": "Current feedback",

  // Link quality
  "frame.link.delay": "Delay: ",
  "frame.link.jitter": "Jitter: ",
  "frame.link.loss": "Packet loss: ",
  "frame.link.throughput": "Throughput: ",
  "frame.link.clientId": "Device index ID: ",
  "frame.link.baud": "Baud rate: ",
  "frame.link.nominalBaud": "Arbitration baud rate: ",
  "frame.link.dataBaud": "Data baud rate: ",
  "frame.link.busLoad": "Bus load: ",

  // Commands carried out by the frame
  "frame.cmd.manualFailed": "Failed to open the user manual",
  "frame.cmd.deviceNotFound": "Device not found",
  "frame.cmd.initTitle": "Initialise control parameters",
  "frame.cmd.initWarn": "The control parameters will be initialised; the current control parameters will be overwritten",
  "frame.cmd.savingCtl": "Storing control parameters",
  "frame.cmd.savingMc": "Storing motor parameters",

  // Saving, closing and quitting
  "frame.save.unsavedWaves": "There are unsaved captured waves. Continue anyway?",
  "frame.save.title": "Store all current parameters?",
  "frame.save.text":
    "Stores the current values of all parameters in the project, so they can be viewed while the device is offline. The snapshot stored before will be overwritten.",
  "frame.save.skip": "Don't store",
  "frame.save.store": "Store",
  "frame.quit.riskText":
    "If you quit without saving, the project's unsaved settings and wave data are lost.",
  "frame.quit.direct": "Quit without saving",
  "frame.quit.save": "Save and quit",

  // Restart and direction
  "frame.restart.running": "Restarting",
  "frame.restart.ok": "Restarted",
  "frame.direct.disableFirst": "Disable the drive before changing the direction",

  // Enable and disable
  "frame.enable.dinConfigured": "Digital inputs {inputs} are configured with the Enable function",
  "frame.enable.dinNoButton": "The drive therefore cannot be enabled from the button; remove the I/O enable manually and try again.",
  "frame.enable.notice": "Please note",
  "frame.enable.dinWarn": "After removing it the drive can no longer be enabled by I/O; reconfigure it manually if needed!",
  "frame.enable.dinClear": "Remove all",
  "frame.enable.notReady": "Servo not ready!",
  "frame.enable.ok": "Enabled",
  "frame.enable.failed": "Enable failed; check whether a digital input is configured with the Enable function",
  "frame.disable.failed": "Disable failed",
  "frame.disable.ok": "Disabled",
  "frame.disable.failedDin": "Disable failed; check whether a digital input is configured with the Enable function",
  "frame.disable.waitStop": "Waiting for the motor to stop",
  "frame.disable.waitBrake": "Waiting for the brake to close fully",

  // Device mismatch and missing DAT
  "frame.mismatch.text": "The current device differs from the one connected last time",
  "frame.mismatch.last": "Device connected last time",
  "frame.mismatch.current": "Current device",
  "frame.mismatch.replace": "Replace",
  "frame.mismatch.replaceTitle": "Replace device",
  "frame.mismatch.replaceWarn":
    "After you click Confirm, the device information, parameter presets, wave files and other data saved in the project will be cleared",
  "frame.mismatch.chooseDat": "Choose the matching DAT",
  "frame.mismatch.datFailed": "Failed to switch the DAT",
  "frame.dat.missing": "The project's DAT file {dat} does not exist; choose another DAT file",
  "frame.dat.updated": "DAT file updated",
  "frame.dat.updateFailed": "Failed to update the DAT file",

  // Station number
  "frame.station.updated": "Station changed to: {no}",
  "frame.station.updateFailed": "Station change failed: the device does not exist",
  "frame.station.notNumber": "Enter a number",
  "frame.station.unchanged": "The station is unchanged",
  "frame.station.min": "The station must be at least 0",
  "frame.station.max": "The station must be at most 126",
  "frame.station.confirm": "Confirm and restart",
  "frame.station.changing": "Changing the station",
  "frame.station.changed": "Station change done",
  "frame.station.ok": "Station changed",
  "frame.station.stepFailed": "Failed",
  "frame.station.noDevice": "The device does not exist",

  // Serial number
  "frame.sn.title": "Change serial number",
  "frame.sn.warn": "A wrong serial number may make the device malfunction; change it with care.",
  "frame.sn.password": "Factory password: ",
  "frame.sn.passwordRequired": "Enter the factory password",
  "frame.sn.passwordWrong": "Wrong factory password",
  "frame.sn.newSn": "New serial number: ",
  "frame.sn.snRequired": "Enter the serial number",
  "frame.sn.snLength": "The serial number must have 18 or 24 characters",
  "frame.sn.refused": "Wrong password",
  "frame.sn.failed": "Change failed",
  "frame.sn.ok": "Changed",

  // Expert mode
  "frame.expert.attention": "Attention",
  "frame.expert.warn":
    "Expert mode opens advanced and test functions. Wrong operation may damage the equipment or injure people. It is meant for Velor technical experts only; make sure you know how these functions work and their risks.",
  "frame.expert.passphrase": "Expert passphrase",
  "frame.expert.passphraseRequired": "Enter the passphrase",
  "frame.expert.remember": "Remember",
  "frame.expert.wrong": "Wrong passphrase",
};

export default en;
