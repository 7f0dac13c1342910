// The frame's commands and dialogs: saving, closing and quitting the project,
// restart, direction, enable, the device mismatch and missing-DAT dialogs, the
// station renumbering event, and the station, serial-number and expert-mode
// dialogs that the device card and the title bar open.
export { FrameCommands, requestQuit } from "./frame_commands";
export { ExpertDialog, type ExpertDialogProps } from "./expert_dialog";
export { SerialDialog, StationDialog, type DeviceDialogProps } from "./device_dialogs";
