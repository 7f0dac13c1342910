// Notifications: errors at the bottom left for 2 s, each also kept in the
// frame's message list; successes and warnings for 1 s.
import dayjs from "dayjs";
import { intlFN } from "../app/lang";
import { messageText, replyMessage, type Message } from "./reply";

export interface NoticeArgs {
  kind: "error" | "success" | "warning";
  title: string;
  description: string;
  duration: number;
  key?: string;
  placement: "bottomLeft";
}

export interface SysMsg {
  date: string;
  text: string;
  id: string;
}

interface Backend {
  show(n: NoticeArgs): void;
  addMsg(m: SysMsg): void;
}

let backend: Backend = { show: () => undefined, addMsg: () => undefined };

export function setNotifyBackend(b: Partial<Backend>): void {
  backend = { ...backend, ...b };
}

let msgSeq = 0;
function newId(): string {
  return `${Date.now().toString(36)}-${(++msgSeq).toString(36)}`;
}

export interface NoticeOptions {
  duration?: number;
  key?: string;
}

export function notifyError(m: Message, opts: NoticeOptions = {}): void {
  const text = messageText(m);
  backend.show({
    kind: "error",
    title: intlFN("common.error.title"),
    description: text,
    duration: opts.duration ?? 2,
    key: opts.key,
    placement: "bottomLeft",
  });
  backend.addMsg({ date: dayjs().format("YYYY-MM-DD HH:mm:ss"), text, id: newId() });
}

export function notifySuccess(m?: Message, opts: NoticeOptions = {}): void {
  backend.show({
    kind: "success",
    title: intlFN("common.success.title"),
    description: m === undefined ? intlFN("common.success.default") : messageText(m),
    duration: opts.duration ?? 1,
    key: opts.key,
    placement: "bottomLeft",
  });
}

export function notifyWarning(m: Message, opts: NoticeOptions = {}): void {
  backend.show({
    kind: "warning",
    title: intlFN("common.warning.title"),
    description: messageText(m),
    duration: opts.duration ?? 1,
    key: opts.key,
    placement: "bottomLeft",
  });
}

// The standard check of an operation's reply: tells success ("操作成功", or
// that the write takes effect after save and restart) and answers the data
// (true when there is none); a failure is told and answers undefined.
export function checkReply<T>(
  reply: { ok: boolean; data: T } | null | undefined,
  opts: { needsRestart?: boolean; failure?: (text: unknown) => Message } = {},
): T | true | undefined {
  if (reply && reply.ok) {
    notifySuccess(opts.needsRestart ? intlFN("common.writeNeedsRestart") : undefined);
    return reply.data === undefined || reply.data === null ? true : reply.data;
  }
  if (opts.failure) notifyError(opts.failure(reply?.data));
  else {
    // A failure without a text (no reply at all) still says something.
    const text = messageText(replyMessage(reply?.data));
    notifyError(text === "" ? intlFN("common.fetchFailed") : text);
  }
  return undefined;
}
