// The version dialog, the update view, the feedback form and the assistant
// panel as the frame opens them, and as pages of their own.
import { useEffect, useState } from "react";
import { intlFN } from "../../app/lang";
import { navigate } from "../../routes";
import { notifyError } from "../../services/notify";
import { autoCheckUpdate } from "../../services/storage";
import { AssistantPanel } from "./assistant_panel";
import { FeedbackForm } from "./feedback_form";
import { UpdateView } from "./update_view";
import { VersionDialog, checkForUpdate, type NewAppData } from "./version_dialog";

export { AssistantPanel, FeedbackForm, UpdateView, VersionDialog };

// The update check once the frame is up, unless the user turned it off; a
// newer program opens the update view.
export function useStartUpdateCheck(open: (app: NewAppData) => void): void {
  useEffect(() => {
    if (!autoCheckUpdate()) return;
    checkForUpdate().then((got) => {
      if (!got.latest) return;
      if (got.failed) notifyError(intlFN("update.version.checkFailed"));
      else if (got.app) open(got.app);
    });
  }, []);
}

// The version dialog and the update view it may open.
export function VersionDialogs({ open, onClose }: { open: boolean; onClose: () => void }) {
  const [app, setApp] = useState<NewAppData | null>(null);
  return (
    <>
      {open && (
        <VersionDialog
          onClose={onClose}
          onUpdate={(a) => {
            onClose();
            setApp(a);
          }}
        />
      )}
      {app && <UpdateView app={app} onClose={() => setApp(null)} />}
    </>
  );
}

export function AppVersionPage() {
  const [open, setOpen] = useState(true);
  return <VersionDialogs open={open} onClose={() => setOpen(false)} />;
}

export function FeedbackPage() {
  return <FeedbackForm onClose={() => navigate("Navi")} />;
}

export function AiHelpPage() {
  return <AssistantPanel onClose={() => navigate("Navi")} />;
}
