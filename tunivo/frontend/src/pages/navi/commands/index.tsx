// The frame's commands and dialogs: saving, closing and quitting the project,
// restart, direction, enable, the device mismatch and missing-DAT dialogs, the
// station renumbering event, and the station, serial-number and expert-mode
// dialogs that the device card and the title bar open.
//
import type { ReactElement } from "react";

// Placeholder until these are built: the frame mounts them already.

// Mounted once inside the workspace frame; handles the workspace command
// words (save, save_as, close, restart, direct, start) and renders its dialogs.
export function FrameCommands(): ReactElement | null {
  return null;
}

// The title bar's close button.
export function requestQuit(): void {}

export interface ExpertDialogProps {
  open: boolean;
  // granted: expert mode was switched on.
  onDone: (granted: boolean) => void;
}
export function ExpertDialog(_props: ExpertDialogProps): ReactElement | null {
  return null;
}

export interface DeviceDialogProps {
  deviceId: string;
  open: boolean;
  onClose: () => void;
}
export function StationDialog(_props: DeviceDialogProps): ReactElement | null {
  return null;
}
export function SerialDialog(_props: DeviceDialogProps): ReactElement | null {
  return null;
}
