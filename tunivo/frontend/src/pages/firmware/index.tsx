// The firmware download as a page of its own: the dialog, open while the
// page is shown; closing it goes back to the frame.
import { FirmwareDialog } from "./firmware_dialog";
import { navigate } from "../../routes";

export default function FirmwareBrushPage() {
  return <FirmwareDialog open onClose={() => navigate("Navi")} />;
}
