import { notification, Modal } from "antd";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { Root } from "./app/root";
import { setDialogBackend } from "./services/drive";
import { setNotifyBackend } from "./services/notify";
import { models, store } from "./store";

setNotifyBackend({
  show: (n) =>
    notification[n.kind]({
      title: n.title,
      description: n.description,
      duration: n.duration,
      key: n.key,
      placement: n.placement,
    }),
  addMsg: (m) => store.dispatch(models.sysMsg.actions.add(m)),
});
setDialogBackend({ warn: (title, content) => Modal.warning({ title, content }) });

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <Root />
  </StrictMode>,
);
