// The feedback form: a fault report or a wish, with up to five pictures, one
// attachment and, for faults, the program's logs, sent as one mail.
import { Button, Checkbox, Form, Input, Modal, Radio, Space, Typography } from "antd";
import { useState } from "react";
import { ChooseFile, ChooseImgFile, GetLocalReleaseLog, SendFeedback } from "../../binding/app";
import { intlFN } from "../../app/lang";
import { notifyError, notifySuccess } from "../../services/notify";
import { store } from "../../store";
import {
  MAX_FILE_TEXT,
  MAX_PICS,
  chosenFrom,
  feedbackMessage,
  previewMime,
  refuseChosen,
  type ChosenFile,
  type FeedbackType,
} from "./feedback";
import { parseReleaseLog } from "./versions";

const refusalText = (kind: "pic" | "file", f: ChosenFile, listed: ChosenFile[]): string | null => {
  const r = refuseChosen(kind, f, listed);
  return r ? intlFN(r.id, { fileType: intlFN(r.fileType), size: MAX_FILE_TEXT }) : null;
};

export function FeedbackForm({ onClose }: { onClose: () => void }) {
  const [type, setType] = useState<FeedbackType>("bug");
  const [desc, setDesc] = useState("");
  const [contact, setContact] = useState("");
  const [pics, setPics] = useState<ChosenFile[]>([]);
  const [attachment, setAttachment] = useState<ChosenFile | null>(null);
  const [withLog, setWithLog] = useState(true);
  const [missing, setMissing] = useState(false);
  const [sending, setSending] = useState(false);
  const bug = type === "bug";

  const reset = () => {
    setType("bug");
    setDesc("");
    setContact("");
    setPics([]);
    setAttachment(null);
    setWithLog(true);
    setMissing(false);
  };

  const choosePic = async () => {
    const r = await ChooseImgFile(intlFN("update.feedback.choosePic")).catch(() => null);
    const f = r?.ok ? chosenFrom(r.data) : null;
    if (!f) return notifyError(intlFN("update.feedback.picFailed"));
    const refused = refusalText("pic", f, pics);
    if (refused) return notifyError(refused);
    setPics((list) => (list.length < MAX_PICS ? [...list, f] : list));
  };

  const chooseFile = async () => {
    const r = await ChooseFile({ Title: intlFN("update.feedback.chooseFile") }).catch(() => null);
    const f = r?.ok ? chosenFrom(r.data) : null;
    if (!f) return notifyError(intlFN("update.feedback.fileFailed"));
    const refused = refusalText("file", f, attachment ? [attachment] : []);
    if (refused) return notifyError(refused);
    setAttachment(f);
  };

  const submit = async () => {
    if (!desc.trim()) {
      setMissing(true);
      return;
    }
    setSending(true);
    try {
      const log = await GetLocalReleaseLog().catch(() => null);
      const version = (log?.ok && parseReleaseLog(log.data)?.[0]?.version) || "";
      const conn = store.getState().servCFG.conn as Record<string, unknown> | undefined;
      const connectType = typeof conn?.conn_type === "string" ? conn.conn_type : "";
      const msg = feedbackMessage({ type, desc, contact, pics, attachment, withLog }, version, connectType);
      const r = await SendFeedback(msg).catch(() => null);
      if (r?.ok) {
        notifySuccess(intlFN("update.feedback.submitted"));
        reset();
      } else {
        notifyError(intlFN("update.feedback.submitFailed"));
      }
    } finally {
      setSending(false);
    }
  };

  return (
    <Modal
      open
      title={intlFN("update.feedback.title")}
      onCancel={() => !sending && onClose()}
      maskClosable={false}
      width={620}
      footer={
        <Button type="primary" loading={sending} onClick={submit} data-testid="feedback-submit">
          {intlFN("update.feedback.submit")}
        </Button>
      }
    >
      <Form layout="vertical" size="small">
        <Form.Item label={intlFN("update.feedback.typeLabel")}>
          <Radio.Group value={type} onChange={(e) => setType(e.target.value)} data-testid="feedback-type">
            <Radio value="bug">{intlFN("update.feedback.type.bug")}</Radio>
            <Radio value="demand">{intlFN("update.feedback.type.demand")}</Radio>
          </Radio.Group>
        </Form.Item>
        <Form.Item
          label={intlFN(bug ? "update.feedback.bugDesc" : "update.feedback.demandDesc")}
          required
          validateStatus={missing && !desc.trim() ? "error" : undefined}
          help={missing && !desc.trim() ? intlFN("update.feedback.required") : undefined}
        >
          <Input.TextArea rows={4} value={desc} onChange={(e) => setDesc(e.target.value)} data-testid="feedback-desc" />
        </Form.Item>
        <Form.Item label={intlFN(bug ? "update.feedback.bugPics" : "update.feedback.demandPics")}>
          <Space wrap data-testid="feedback-pics">
            {pics.map((p) => (
              <div key={p.path} data-testid="feedback-pic" data-path={p.path} style={{ position: "relative" }}>
                {p.base64 && (
                  <img
                    alt={p.name}
                    src={`data:${previewMime(p.base64)};base64,${p.base64}`}
                    style={{ width: 80, height: 80, objectFit: "cover", border: "1px solid #d9d9d9", borderRadius: 2 }}
                  />
                )}
                <Button size="small" type="link" onClick={() => setPics((l) => l.filter((x) => x.path !== p.path))}>
                  {intlFN("help.feedback.remove")}
                </Button>
              </div>
            ))}
            <Button onClick={choosePic} disabled={pics.length >= MAX_PICS} data-testid="feedback-choose-pic">
              {intlFN("update.feedback.choosePic")}
            </Button>
          </Space>
        </Form.Item>
        <Form.Item label={intlFN("update.feedback.attachment")}>
          <Space>
            {attachment && (
              <Typography.Text data-testid="feedback-attachment" data-path={attachment.path}>
                {attachment.name}
              </Typography.Text>
            )}
            {attachment && (
              <Button size="small" type="link" onClick={() => setAttachment(null)}>
                {intlFN("help.feedback.remove")}
              </Button>
            )}
            <Button onClick={chooseFile} data-testid="feedback-choose-file">
              {intlFN("update.feedback.chooseFile")}
            </Button>
          </Space>
        </Form.Item>
        <Form.Item label={intlFN("update.feedback.contact")}>
          <Input value={contact} onChange={(e) => setContact(e.target.value)} data-testid="feedback-contact" />
        </Form.Item>
        {bug && (
          <Checkbox checked={withLog} onChange={(e) => setWithLog(e.target.checked)} data-testid="feedback-with-log">
            {intlFN("update.feedback.withLog")}
          </Checkbox>
        )}
      </Form>
    </Modal>
  );
}
