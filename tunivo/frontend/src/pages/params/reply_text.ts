// The short text of a failed reply, for places with room for one line.
import { replyMessage } from "../../services/reply";

export function shortReply(data: unknown): string {
  const m = replyMessage(data);
  return Array.isArray(m) ? m[0] : m;
}
