// One program download with its progress: resolves once the program said
// the download was verified and placed ("app:download:end"); the listeners
// end with it.
import { DownloadNewApp } from "../../binding/app";
import { EventsOn } from "../../runtime";
import { replyMessage, messageText } from "../../services/reply";
import { downloadPercent } from "./versions";

export const DOWNLOAD_EVENT = "app:download";
export const DOWNLOAD_END_EVENT = "app:download:end";

export async function downloadApp(name: string, md5: string, onPercent: (p: number) => void): Promise<void> {
  let ended = false;
  const offProgress = EventsOn(DOWNLOAD_EVENT, (pair: unknown) => {
    const [done, total] = Array.isArray(pair) ? pair : [];
    const p = downloadPercent(done, total);
    if (p !== null && !ended) onPercent(p);
  });
  const offEnd = EventsOn(DOWNLOAD_END_EVENT, () => {
    ended = true;
    onPercent(100);
  });
  try {
    const r = await DownloadNewApp(name, md5);
    if (!r?.ok) throw new Error(messageText(replyMessage(r?.data ?? "")));
    // The program answers ok only once the download is verified and placed.
    onPercent(100);
  } finally {
    offProgress();
    offEnd();
  }
}
