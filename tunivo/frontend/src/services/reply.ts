// What a failed reply's text means to the user: a short text and a note.
import type { ACK } from "../binding/types";
import { intlFN, type MessageId } from "../app/lang";
import { notifyError as showError } from "./notify";

interface ReplyText {
  short: MessageId;
  note?: MessageId;
}

const t = (short: MessageId, note?: MessageId): ReplyText => ({ short, note });

export const REPLY_TEXTS: Readonly<Record<string, ReplyText>> = {
  "0x06020000": t("reply.indexMissing", "reply.indexMissing.note"),
  "0x06090011": t("reply.subIndexMissing", "reply.subIndexMissing.note"),
  NO_IX: t("reply.noIx", "reply.noIx.note"),
  DISCONNECTED: t("reply.disconnected"),
  NG_ACK_TYPE: t("reply.ackType"),
  NG_STS: t("reply.status"),
  NG_OFFLINE: t("reply.disconnected"),
  "The handle is invalid.": t("reply.disconnected"),
  "Access is denied": t("reply.disconnected"),
  "Port has been closed: The I/O operation has been aborted because of either a thread exit or an application request.":
    t("reply.disconnected"),
  "no acknowledge from device": t("reply.noAck"),
  NG_TIMEOUT: t("reply.timeout"),
  "0x05040001": t("reply.commandInvalid", "reply.commandInvalid.note"),
  "0x06010001": t("reply.notReadable", "reply.notReadable.note"),
  "0x06010002": t("reply.notWritable", "reply.notWritable.note"),
  "0x06040041": t("reply.noPdo", "reply.noPdo.note"),
  "0x06060000": t("reply.driveFault", "reply.driveFault.note"),
  "0x06070010": t("reply.typeMismatch", "reply.typeMismatch.note"),
  "0x06070012": t("reply.tooLong", "reply.tooLong.note"),
  "0x06070013": t("reply.tooShort", "reply.tooShort.note"),
  "0x06090030": t("reply.outOfRange", "reply.outOfRange.note"),
  "0x06090031": t("reply.aboveMax", "reply.aboveMax.note"),
  "0x06090032": t("reply.belowMin", "reply.belowMin.note"),
  "0x08000000": t("reply.general", "reply.general.note"),
  "0x08000021": t("reply.localControl", "reply.localControl.note"),
  "0x08000022": t("reply.deviceState", "reply.deviceState.note"),
  "0x08000023": t("reply.noDictionary", "reply.noDictionary.note"),
  "0x00000013": t("reply.fnUnsupported", "reply.fnUnsupported.note"),
  "0x00000015": t("reply.sizeMismatch", "reply.sizeMismatch.note"),
  "0x0000001E": t("reply.dlcMismatch", "reply.dlcMismatch.note"),
  "0x00000032": t("reply.readOnly", "reply.readOnly.note"),
  "0x00000033": t("reply.objectMissing", "reply.objectMissing.note"),
  "0x00000036": t("reply.objectType", "reply.objectType.note"),
};

// Operation replies of the project and connection screens.
export const OP_TEXTS: Readonly<Record<string, MessageId>> = {
  NG_PATH: "op.NG_PATH",
  NG_DPJ_EXT: "op.NG_DPJ_EXT",
  NG_IN_DEV: "op.NG_IN_DEV",
  NG_FiRMWARE: "op.NG_FiRMWARE",
  NG_RATE: "op.NG_RATE",
  NG_DTX: "op.NG_DTX",
  "Serial port not found": "op.portNotFound",
  "Serial port busy": "op.portBusy",
  "port in use by the open project": "op.portInUse",
  "write not allowed": "op.writeNotAllowed",
};

// Replies that mean the object is absent from the drive.
const ABSENT = new Set(["0x06020000", "0x06090011", "NO_IX", "DISCONNECTED"]);
export function isAbsentReply(text: unknown): boolean {
  return typeof text === "string" && ABSENT.has(text);
}

// A message as a text or a pair of texts (shown with a note).
export type Message = string | [string, string];

export function replyMessage(text: unknown): Message {
  const s = typeof text === "string" ? text : String(text ?? "");
  const entry = Object.hasOwn(REPLY_TEXTS, s) ? REPLY_TEXTS[s] : undefined;
  if (!entry) return s;
  return entry.note ? [intlFN(entry.short), intlFN(entry.note)] : intlFN(entry.short);
}

// The text of a failed operation reply on the project and connection screens.
export function opReplyMessage(text: unknown): Message {
  if (text === undefined || text === null || text === "") return intlFN("common.fetchFailed");
  const s = String(text);
  if (Object.hasOwn(OP_TEXTS, s)) return intlFN(OP_TEXTS[s]);
  return replyMessage(s);
}

// The first text followed by the second in parentheses after the note word.
export function messageText(m: Message): string {
  return Array.isArray(m) ? `${m[0]}(${intlFN("common.note")}:${m[1]})` : m;
}

export interface ReplyView {
  text: string;
  error: boolean;
  tooltip?: string;
}

// How a value's reply shows: "-" when missing, the short error text in red
// with a tooltip for a failure, the value (converted, hexadecimal when the
// row's unit list begins "HEX") when ok.
export function replyView(
  reply: { ok: boolean; data: unknown } | null | undefined,
  opts: { hex?: boolean; render?: (v: any) => string } = {},
): ReplyView {
  if (!reply) return { text: intlFN("common.none"), error: false };
  if (!reply.ok) {
    const s = typeof reply.data === "string" ? reply.data : "";
    const entry = s && Object.hasOwn(REPLY_TEXTS, s) ? REPLY_TEXTS[s] : undefined;
    if (!entry) {
      return { text: intlFN("common.error.title"), error: true, tooltip: `${intlFN("common.error.prefix")}${s}` };
    }
    const short = intlFN(entry.short);
    const tooltip = entry.note ? `${short}(${intlFN("common.note")}:${intlFN(entry.note)})` : short;
    return { text: short, error: true, tooltip };
  }
  const v = reply.data;
  if (opts.render) return { text: opts.render(v), error: false };
  if (opts.hex && typeof v === "number" && Number.isFinite(v)) {
    return { text: (v >>> 0).toString(16).toUpperCase(), error: false };
  }
  return { text: v === null || v === undefined ? intlFN("common.none") : String(v), error: false };
}

// The data of an ok reply; a failure answers undefined, telling the user
// unless no message is given (message "" shows the reply's own text).
export function unwrap<T = any>(
  reply: ACK<T> | null | undefined,
  message?: string,
  notifyError: (m: Message) => void = showError,
): T | undefined {
  if (reply && reply.ok) return reply.data;
  if (message !== undefined) {
    notifyError(message === "" ? replyMessage(reply?.data) : message);
  }
  return undefined;
}
