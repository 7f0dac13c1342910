// What a workspace tab hands the screen it shows. A screen reached through
// the route table alone (no frame around it) gets its device from the query
// ("?dev=<device id>") or the project's first device; see screenPropsFromQuery.
export interface TabScreenProps {
  // The project's device id of the tab.
  deviceId: string;
  // The device's serial number, or "-" when unknown.
  sn: string;
  // The function key of the tab ("ix_all", "wave", ...).
  fnKey: string;
  // The tab key: device id, "::", serial number, "::", function key.
  tabKey: string;
  // The function codes of the tab's node, {code: true} per code.
  codes: Record<string, boolean>;
}

export function tabKeyOf(deviceId: string, sn: string, fnKey: string): string {
  return `${deviceId}::${sn || "-"}::${fnKey}`;
}

export function parseTabKey(key: string): { deviceId: string; sn: string; fnKey: string } | null {
  const parts = key.split("::");
  if (parts.length !== 3 || !parts[0] || !parts[2]) return null;
  return { deviceId: parts[0], sn: parts[1], fnKey: parts[2] };
}

// The props of a screen reached through the route table: "?dev=" names the
// device, the key defaults to the given one.
export function screenPropsFromQuery(hash: string, fnKey: string, fallbackDevice = ""): TabScreenProps {
  const q = new URLSearchParams(hash.split("?")[1] ?? "");
  const deviceId = q.get("dev") ?? fallbackDevice;
  const sn = q.get("sn") ?? "-";
  return { deviceId, sn, fnKey, tabKey: tabKeyOf(deviceId, sn, fnKey), codes: {} };
}
