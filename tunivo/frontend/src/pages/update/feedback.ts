// The feedback form's rules for pictures and the attachment, and the
// message it sends.
import type { MessageId } from "../../app/lang";

export const MAX_FILE_BYTES = 5 * 1024 * 1024;
export const MAX_FILE_TEXT = "5MB";
export const MAX_PICS = 5;

export type FeedbackType = "bug" | "demand";

export interface ChosenFile {
  name: string;
  path: string;
  size: number;
  base64?: string;
}

export interface Refusal {
  id: MessageId;
  fileType: MessageId;
}

// Why a chosen file cannot join the list, or null when it can.
export function refuseChosen(kind: "pic" | "file", file: ChosenFile, listed: readonly ChosenFile[]): Refusal | null {
  const fileType: MessageId = kind === "pic" ? "update.feedback.pic" : "update.feedback.file";
  if (!(file.size <= MAX_FILE_BYTES)) return { id: "update.feedback.tooLarge", fileType };
  if (listed.some((f) => f.path === file.path)) return { id: "update.feedback.listed", fileType };
  return null;
}

// The reply of ChooseImgFile or ChooseFile as a chosen file, or null.
export function chosenFrom(data: unknown): ChosenFile | null {
  if (!data || typeof data !== "object") return null;
  const d = data as Record<string, unknown>;
  if (typeof d.path !== "string" || d.path === "" || typeof d.size !== "number") return null;
  return {
    name: typeof d.name === "string" ? d.name : d.path,
    path: d.path,
    size: d.size,
    base64: typeof d.base64 === "string" ? d.base64 : undefined,
  };
}

// The picture's type by its first bytes (the program re-encodes PNG as PNG,
// JPEG as JPEG), for the preview's data address.
export function previewMime(base64: string): string {
  if (base64.startsWith("/9j/")) return "image/jpeg";
  return "image/png";
}

export interface FeedbackForm {
  type: FeedbackType;
  desc: string;
  contact: string;
  pics: ChosenFile[];
  attachment: ChosenFile | null;
  withLog: boolean;
}

export function feedbackMessage(f: FeedbackForm, version: string, connectType: string): Record<string, unknown> {
  return {
    type: f.type,
    desc: f.desc,
    contact: f.contact,
    pics: f.pics.map((p) => p.path),
    attachment: f.attachment?.path ?? "",
    withLog: f.type === "bug" && f.withLog,
    version,
    connect_type: connectType,
  };
}
