import type zh from "./tuning.zh-CN";

// English texts of the tuning screens: the same ids as the Chinese ones.
const en: Record<keyof typeof zh, string> = {
  // Screen titles
  "tuning.screen.tryPosition": "Position trial run",
  "tuning.screen.tuneOff": "Auto-tuning",
  "tuning.screen.tuneOn": "Gain tuning",

  // Buttons and answers shared by the tuning screens
  "tuning.action.cancel": "Cancel",
  "tuning.action.confirm": "Confirm",
  "tuning.action.ok": "OK",
  "tuning.action.start": "Start",
  "tuning.action.run": "Run",
  "tuning.action.stop": "Stop",
  "tuning.action.save": "Save",
  "tuning.action.noSave": "Don't save",
  "tuning.action.finish": "Finish",
  "tuning.action.startTuning": "Start tuning",
  "tuning.action.reset": "Reset",
  "tuning.action.resetOk": "Reset succeeded",
  "tuning.action.resetFailed": "Reset failed",
  "tuning.action.readFailed": "Read failed",
  "tuning.conn.failed": "Connection failed",

  // Enabling through the control word
  "tuning.enable.on": "Enable",
  "tuning.enable.off": "Disable",
  "tuning.enable.statusReadFailed": "Failed to read the status word",
  "tuning.enable.notReady": "Servo not ready!",
  "tuning.enable.ok": "Drive enabled",
  "tuning.enable.failed": "Enable failed; check whether a digital input is configured for the Enable function",
  "tuning.enable.needEnable": "Enable the drive first",
  "tuning.enable.waitSelfCheck": "Wait for the self-check to finish",

  // Work-mode change confirmation
  "tuning.mode.riskTitle": "Operation risk",
  "tuning.mode.current": "Current operation mode:",
  "tuning.mode.target": "Will change to:",
  "tuning.mode.note": "Note: after you confirm, the operation mode will change",
  "tuning.mode.changeTitle": "Operation mode change",
  "tuning.mode.label": "Operation mode",
  "tuning.mode.changeNote": "Note: after you click OK, the operation mode will change",
  "tuning.mode.position": "1: Position control",
  "tuning.mode.writeFailed": "Failed to write the operation mode",
  "tuning.mode.setFailed": "Failed to set the operation mode",

  // Self-check failure dialog
  "tuning.selfCheck.title": "Self-check failed",
  "tuning.selfCheck.text":
    "Re-enable the drive on this page. After you click Re-enable, the motor shaft is briefly released; make sure it is safe.",
  "tuning.selfCheck.reEnable": "Re-enable",

  // Trial-run risk tip
  "tuning.risk.danger":
    "Danger! This function can move the motor. Read the Tunivo user manual carefully before running it.",
  "tuning.risk.attention": "Pay special attention to the following",
  "tuning.risk.motion":
    "Make sure nothing near the moving parts is unsafe: when you press a run button, the motor runs at the set target speed. Confirm that running the motor cannot cause danger before you use this function.",
  "tuning.risk.unknown":
    "The machine may make unexpected, dangerous moves: without parameters that suit the mechanics, it may behave unpredictably (oscillation, vibration and the like) and cause faults or danger. Set suitable parameters before you use this function.",
  "tuning.risk.other": "Other notes",
  "tuning.risk.disabledFirst": "Make sure the drive is disabled, otherwise this function cannot be used",

  // Trial run: range and move parameters
  "tuning.try.step1": "Step 1:",
  "tuning.try.limits": "Limits",
  "tuning.try.start": "Start point",
  "tuning.try.end": "End point",
  "tuning.try.writeCurrent": "Use current position",
  "tuning.try.distance": "Distance",
  "tuning.try.step2": "Step 2:",
  "tuning.try.params": "Move parameters",
  "tuning.try.speed": "Profile speed",
  "tuning.try.acc": "Profile acceleration",
  "tuning.try.dec": "Profile deceleration",
  "tuning.try.pause": "Dwell time",
  "tuning.try.advanced": "Advanced parameters",
  "tuning.try.currentLimit": "Target current limit",

  // Motion preview
  "tuning.preview.title": "Motion preview",
  "tuning.preview.runWay": "Current move type",
  "tuning.preview.reciprocating": "Reciprocating",

  // Jog
  "tuning.jog.title": "Jog",
  "tuning.jog.speed": "Jog speed",
  "tuning.jog.acc": "Jog acc./dec.",
  "tuning.jog.enable": "Jog enable",
  "tuning.jog.control": "Jog control",
  "tuning.jog.forward": "Forward",
  "tuning.jog.reverse": "Reverse",
  "tuning.jog.positionFailed": "Failed to get the actual position",
  "tuning.jog.speedFailed": "Failed to get the profile speed",
  "tuning.jog.accFailed": "Failed to get the profile acceleration",
  "tuning.jog.decFailed": "Failed to get the profile deceleration",
  "tuning.jog.failed": "Jog failed",

  // Offline tuning wizard: steps
  "tuning.off.stepConfig": "Tuning settings",
  "tuning.off.stepRunWay": "Move settings",
  "tuning.off.next": "Next",
  "tuning.off.prev": "Back",

  // Load, stiffness and inertia settings
  "tuning.load.title": "Load type",
  "tuning.load.type.0": "Rigid load",
  "tuning.load.type.1": "Flexible load",
  "tuning.load.type.2": "Flexible high-inertia load",
  "tuning.load.typeOnline.2": "Flexible high-inertia load (inertia ratio above 50)",
  "tuning.stiffness.settings": "Stiffness settings",
  "tuning.stiffness.value": "Stiffness",
  "tuning.stiffness.level": "Stiffness level",
  "tuning.stiffness.level.0": "Default",
  "tuning.stiffness.level.1": "Low stiffness",
  "tuning.stiffness.level.2": "High stiffness",
  "tuning.stiffness.fromDefault": "Start from the default stiffness",
  "tuning.stiffness.adjust": "Stiffness adjustment",
  "tuning.stiffness.fine": "Stiffness fine-tuning",
  "tuning.stiffness.bandwidth": "Speed-loop bandwidth",
  "tuning.inertia.settings": "Inertia ratio settings",
  "tuning.inertia.preset": "Inertia ratio preset",
  "tuning.inertia.presetOn": "Preset inertia ratio",
  "tuning.inertia.unit": "times",
  "tuning.inertia.noTune": "Don't tune the inertia ratio",
  "tuning.inertia.tuned": "Tuned inertia ratio",
  "tuning.inertia.current": "Current inertia ratio",
  "tuning.inertia.auto": "Set automatically",
  "tuning.gain.mode": "Gain adjustment mode",
  "tuning.gain.mode.0": "Enter gains by hand",
  "tuning.gain.mode.1": "Calculate from stiffness",
  "tuning.gain.params": "Gain parameters",
  "tuning.gain.currentValue": "Current value",
  "tuning.gain.piChanged": "PI gains were changed by hand",

  // Tuning result rows
  "tuning.result.loadInertia": "Load inertia[0]",
  "tuning.result.kpp": "Position loop gain KPP[0]",
  "tuning.result.kvp": "Speed loop gain KVP[0]",
  "tuning.result.kvi": "Speed loop integral gain KVI[0]",
  "tuning.result.inertiaUsed": "Load inertia ratio in use[0]",
  "tuning.result.kppUsed": "Position loop gain in use KPP[0]",
  "tuning.result.kvpUsed": "Speed loop gain in use KVP[0]",
  "tuning.result.kviUsed": "Speed loop integral gain in use KVI[0]",

  // Performance
  "tuning.perf.title": "Performance",
  "tuning.perf.motorLoad": "Motor load ratio",
  "tuning.perf.driveLoad": "Drive load ratio",

  // Offline tuning wizard: enable and run range
  "tuning.off.driveEnable": "Drive enable:",
  "tuning.off.range": "Move range",
  "tuning.off.speed": "Move speed",
  "tuning.off.acc": "Move acceleration",
  "tuning.off.dec": "Move deceleration",

  // Offline tuning wizard: the run
  "tuning.off.startAsk": "Offline auto-tuning is about to start; make sure the start and end points are set correctly",
  "tuning.off.inertiaReadFailed": "Failed to get the inertia tuning setting",
  "tuning.off.bit6Failed": "Failed to set 0x3060_07 bit 6",
  "tuning.off.reversalFailed": "Failed to write 4 to the auto-reversal mode",
  "tuning.off.running": "Tuning in progress",
  "tuning.off.succeeded": "Tuning succeeded, time taken: {seconds}",
  "tuning.off.failed": "Tuning failed",
  "tuning.off.emergencyStop": "Emergency stop",
  "tuning.off.stopTuning": "Stop tuning",
  "tuning.off.retune": "Tune again",
  "tuning.off.releaseAsk": "After you click OK, the motor shaft is released; make sure it is safe",
  "tuning.off.releaseAskAfterFailure": "After you click OK, the motor shaft is released; is it safe?",
  "tuning.off.storeAsk": "Store the tuning results in non-volatile memory?",
  "tuning.off.releaseFailed": "Failed to release the shaft",
  "tuning.off.endAsk": "Auto-tuning is about to end",

  // Parameter comparison
  "tuning.compare.title": "Parameter comparison",
  "tuning.compare.index": "Index",
  "tuning.compare.object": "Object",
  "tuning.compare.before": "Before tuning",
  "tuning.compare.after": "After tuning",
  "tuning.compare.unit": "Unit",

  // Notch clean-up
  "tuning.notch.filter1Failed": "Failed to get notch filter 1",
  "tuning.notch.freq1Failed": "Failed to get notch frequency 1",
  "tuning.notch.filter2Failed": "Failed to get notch filter 2",
  "tuning.notch.freq2Failed": "Failed to get notch frequency 2",

  // Online gain tuning
  "tuning.on.autoEnd": "End automatically",
  "tuning.on.endTuning": "End tuning",
  "tuning.on.storeAsk": "Store the tuning results in non-volatile memory?",
  "tuning.on.endFailed": "Failed to end tuning",

  // Advanced tuning parameters
  "tuning.adv.title": "Advanced parameters",
  "tuning.adv.notch": "Notch filters",
  "tuning.adv.cmdFilter": "Command filter",
  "tuning.adv.shaping": "Input shaping",
  "tuning.adv.feedForward": "Feed-forward",
  "tuning.adv.otherFilter": "Other filters",
  "tuning.adv.switch": "On/Off",
  "tuning.adv.adaptive": "Adaptive",
  "tuning.adv.on": "On",

  // Resonance detection
  "tuning.resonance.title": "Resonance detection",
  "tuning.resonance.freq": "Resonance frequency",
  "tuning.resonance.currentThreshold": "Detection current threshold",
  "tuning.resonance.autoReset": "Notch auto reset",

  // Mid-frequency suppression
  "tuning.midFreq.title": "Mid-frequency suppression",
  "tuning.midFreq.phase": "Phase compensation",
  "tuning.midFreq.damping": "Damping gain",

  // Low-frequency vibration suppression
  "tuning.lowFreq.title": "Low-frequency vibration suppression",
  "tuning.lowFreq.decay": "Vibration frequency attenuation level",
  "tuning.lowFreq.gain": "Gain (%)",

  // Command filter
  "tuning.cmdFilter.switch": "Command filter on/off",
  "tuning.cmdFilter.cutoff": "Command filter cut-off frequency",

  // Input shaping
  "tuning.shaping.switch": "Input shaper on/off",
  "tuning.shaping.freq": "Vibration frequency",
  "tuning.shaping.damping": "Damping ratio",
  "tuning.shaping.maxAmplitude": "Maximum amplitude limit",
  "tuning.shaping.delay": "Filter delay",

  // Type A vibration suppression
  "tuning.typeA.title": "Type A vibration suppression",
  "tuning.typeA.mode": "Type A suppression mode",
  "tuning.typeA.freq": "Type A suppression frequency",
  "tuning.typeA.lowPass": "Low-pass filter compensation",
  "tuning.typeA.highPass": "High-pass filter compensation",
  "tuning.typeA.damping": "Vibration damping gain",

  // Feed-forward
  "tuning.feedForward.speed": "Position-loop speed feed-forward",
  "tuning.feedForward.acc": "Position-loop acceleration feed-forward",

  // Other filters
  "tuning.otherFilter.feedbackMode": "Speed feedback mode",
  "tuning.otherFilter.mode.0": "Second-order low-pass feedback filter",
  "tuning.otherFilter.mode.1": "No feedback filter",
  "tuning.otherFilter.mode.2": "Observer feedback",
  "tuning.otherFilter.mode.4": "First-order low-pass feedback filter",
  "tuning.otherFilter.speedCmd": "Speed command filter",
  "tuning.otherFilter.speedFeedback": "Speed feedback filter",
  "tuning.otherFilter.output": "Output filter",
  "tuning.otherFilter.sCurve": "S-curve smoothing factor",
};

export default en;
