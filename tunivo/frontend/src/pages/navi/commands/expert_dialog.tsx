// The switch to expert mode: the passphrase is checked by the program, which
// also hands out the token that "记住" keeps under "pwd"; the page never
// holds the passphrase itself.
import { Alert, Button, Checkbox, Input, Modal, Space } from "antd";
import { useEffect, useState, type ReactElement } from "react";
import { VerifyExpertPass } from "../../../binding/app";
import { intlFN } from "../../../app/lang";
import { useMcApp } from "../../../app/options";

const t = intlFN;
export const REMEMBER_KEY = "pwd";

export interface ExpertDialogProps {
  open: boolean;
  // granted: expert mode was switched on.
  onDone: (granted: boolean) => void;
}

type Store = Pick<Storage, "getItem" | "setItem" | "removeItem">;
const storage = (): Store | undefined => globalThis.localStorage;

export function ExpertDialog({ open, onDone }: ExpertDialogProps): ReactElement | null {
  const app = useMcApp();
  const [entry, setEntry] = useState("");
  const [remember, setRemember] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  // The dialog shows only once a remembered token was not accepted.
  const [asking, setAsking] = useState(false);

  const grant = () => {
    app.setAppOptions({ app_admin: true });
    onDone(true);
  };

  useEffect(() => {
    if (!open) {
      setAsking(false);
      return;
    }
    setEntry("");
    setError(null);
    setRemember(true);
    const token = storage()?.getItem(REMEMBER_KEY) ?? "";
    if (!token) {
      setAsking(true);
      return;
    }
    let gone = false;
    VerifyExpertPass("", token)
      .catch(() => null)
      .then((r) => {
        if (gone) return;
        if (r?.ok) grant();
        else {
          storage()?.removeItem(REMEMBER_KEY);
          setAsking(true);
        }
      });
    return () => {
      gone = true;
    };
  }, [open]); // eslint-disable-line react-hooks/exhaustive-deps

  const confirm = async () => {
    if (entry === "") {
      setError(t("frame.expert.passphraseRequired"));
      return;
    }
    setBusy(true);
    const r = await VerifyExpertPass(entry, "").catch(() => null);
    setBusy(false);
    if (!r?.ok) {
      setError(t("frame.expert.wrong"));
      return;
    }
    if (remember && typeof r.data === "string" && r.data) storage()?.setItem(REMEMBER_KEY, r.data);
    else storage()?.removeItem(REMEMBER_KEY);
    setEntry("");
    grant();
  };

  return (
    <Modal
      open={open && asking}
      title={t("fd.expert.title")}
      onCancel={() => onDone(false)}
      maskClosable={false}
      footer={[
        <Button key="c" onClick={() => onDone(false)}>
          {t("fd.cancel")}
        </Button>,
        <Button key="ok" type="primary" loading={busy} data-testid="expert-confirm" onClick={confirm}>
          {t("fd.confirm")}
        </Button>,
      ]}
    >
      <Space direction="vertical" style={{ width: "100%" }}>
        <Alert type="warning" message={`${t("frame.expert.attention")}: ${t("frame.expert.warn")}`} />
        <label>
          {t("frame.expert.passphrase")}
          <Input.Password
            data-testid="expert-passphrase"
            autoComplete="off"
            value={entry}
            onChange={(e) => setEntry(e.target.value)}
            onPressEnter={confirm}
          />
        </label>
        <Checkbox data-testid="expert-remember" checked={remember} onChange={(e) => setRemember(e.target.checked)}>
          {t("frame.expert.remember")}
        </Checkbox>
        {error && (
          <div data-testid="expert-error" style={{ color: "#cf1322" }}>
            {error}
          </div>
        )}
      </Space>
    </Modal>
  );
}
