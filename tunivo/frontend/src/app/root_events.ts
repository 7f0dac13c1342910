// The program's value events, applied for the life of the page.
import type { WaveMsg } from "../binding/types";
import { EventsOn } from "../runtime";
import { HUB_WAVE, hub, nextTurn } from "../services/hub";
import { notifyError } from "../services/notify";
import { ivStore, waveStore } from "../store";
import { intlFN, type MessageId } from "./lang";

export const EVENT_IVS = "event:uart:ivs";
export const EVENT_WAVE = "event:uart:wave";
export const EVENT_RELOAD = "event:app:reload";

// The text of a continuous capture's fault: the code's own text, else the
// message's, else a general one.
export function waveFaultText(msg: Pick<WaveMsg, "fault_code" | "ng">): string {
  const id = `wave.fault.${msg.fault_code}`;
  if (msg.fault_code >= 1 && msg.fault_code <= 5) return intlFN(id as MessageId);
  if (msg.ng) return msg.ng;
  return intlFN("wave.acquisitionError");
}

export function applyWave(no: number, msg: WaveMsg): void {
  if (!msg || typeof msg !== "object") return;
  if (msg.mode === "continuous" && msg.fault_code) notifyError(waveFaultText(msg));
  const stored = waveStore.apply(no, msg);
  nextTurn(() => hub.emit(HUB_WAVE, no, stored));
}

export function subscribeRootEvents(onReload: () => void): () => void {
  const offs = [
    EventsOn(EVENT_IVS, (list: unknown) => ivStore.apply(list)),
    EventsOn(EVENT_WAVE, (no: number, msg: WaveMsg) => applyWave(no, msg)),
    EventsOn(EVENT_RELOAD, onReload),
  ];
  return () => offs.forEach((f) => f());
}
