// What the connection dialog's Bluetooth panel makes of the scan's lists:
// the drives that can be chosen, the failures with their reasons, and the
// choice as the dialog's result.
import type { MessageId } from "../../app/lang";
import type { ScanDTX } from "./scan";

export const BLUE_EVENT = "event:scan_blue_devices";

export interface BlueDevice extends ScanDTX {
  ble_name?: string;
  ble_addr?: string;
  ble_rssi?: number;
}

export interface BlueView {
  found: BlueDevice[];
  failures: BlueDevice[];
}

// A drive whose identification failed, or that runs its boot loader, is
// listed as a failure.
export function blueView(list: BlueDevice[] | null | undefined): BlueView {
  const found: BlueDevice[] = [];
  const failures: BlueDevice[] = [];
  for (const d of list ?? []) (!d.ng && !d.hi_boot ? found : failures).push(d);
  return { found, failures };
}

// The failure's reason: a catalogue id, or the scan's own text.
export function blueReason(d: BlueDevice): { id: MessageId } | { text: string } {
  if (d.hi_boot) return { id: "ble.reason.noFirmware" };
  if (d.ng === "CANT_CONNECT") return { id: "ble.reason.cantConnect" };
  if (d.ng === "CANT_DTX_INFO") return { id: "ble.reason.cantInfo" };
  return { text: d.ng ?? "" };
}

// A Bluetooth drive is known by its address across the scan's reports.
export const blueKey = (d: BlueDevice) => d.ble_addr ?? d.uuid ?? "";

// The module column: the advertised name and the address.
export const moduleText = (d: BlueDevice) => [d.ble_name, d.ble_addr].filter(Boolean).join(" ");

// Only a drive with a DAT can be chosen.
export const choosable = (d: BlueDevice) => !!d.dat;

export function blueResult(d: BlueDevice): { dtxs: BlueDevice[]; conn: Record<string, unknown> } {
  return { dtxs: [d], conn: { conn_type: "bluetooth", ble_addr: d.ble_addr } };
}
