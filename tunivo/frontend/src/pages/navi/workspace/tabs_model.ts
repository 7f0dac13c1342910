// The workspace tabs: two panes of tab keys, the active tab of each and the
// last activated one. Pure steps over RunningTab's state.
import type { RunningTabState } from "../../../store/models/small";
import { parseTabKey, tabKeyOf } from "../../tab_screen";
import { openTab } from "../../start/reconnect";

export type Pane = "left" | "right";
export type CloseVariant = "self" | "left" | "right" | "all" | "others";

export const emptyTabs = (): RunningTabState => [[], [], "", "", ""];

export { openTab };

export function paneOf(s: RunningTabState, key: string): Pane | null {
  if (s[0].includes(key)) return "left";
  if (s[1].includes(key)) return "right";
  return null;
}

// The active tab after some left a list: the one kept, else the tab that
// took the place of the old active one, else the one before it.
function activeAfter(before: string[], after: string[], active: string): string {
  if (after.includes(active)) return active;
  if (!after.length) return "";
  const at = before.indexOf(active);
  const rest = before.slice(at + 1).find((k) => after.includes(k));
  return rest ?? after[after.length - 1];
}

// An empty left pane takes the right pane's tabs.
function settle(left: string[], right: string[], la: string, ra: string, last: string): RunningTabState {
  if (!left.length && right.length) return [right, [], ra || right[0], "", last];
  return [left, right, la, ra, last];
}

export function removeTabs(s: RunningTabState, keys: readonly string[]): RunningTabState {
  const gone = new Set(keys);
  const [left, right, la, ra, last] = s;
  const l = left.filter((k) => !gone.has(k));
  const r = right.filter((k) => !gone.has(k));
  const nla = activeAfter(left, l, la);
  const nra = activeAfter(right, r, ra);
  const nlast = gone.has(last) ? nla || nra : last;
  return settle(l, r, nla, nra, nlast);
}

export function moveTab(s: RunningTabState, key: string, to: Pane): RunningTabState {
  const from = paneOf(s, key);
  if (!from || from === to) return s;
  const [left, right, la, ra] = s;
  if (to === "right") {
    const l = left.filter((k) => k !== key);
    return settle(l, [...right, key], activeAfter(left, l, la), key, key);
  }
  const r = right.filter((k) => k !== key);
  return settle([...left, key], r, key, activeAfter(right, r, ra), key);
}

export function activate(s: RunningTabState, key: string): RunningTabState {
  const p = paneOf(s, key);
  if (p === "left") return [s[0], s[1], key, s[3], key];
  if (p === "right") return [s[0], s[1], s[2], key, key];
  return s;
}

// The tabs a close variant names, within the pane of the given tab.
export function closeTargets(s: RunningTabState, key: string, variant: CloseVariant): string[] {
  const p = paneOf(s, key);
  if (!p) return [];
  const list = p === "left" ? s[0] : s[1];
  const at = list.indexOf(key);
  switch (variant) {
    case "self":
      return [key];
    case "left":
      return list.slice(0, at);
    case "right":
      return list.slice(at + 1);
    case "all":
      return [...list];
    case "others":
      return list.filter((k) => k !== key);
  }
}

// The tab that excludes the given one: online and offline tuning of one device.
export function excludedBy(key: string): string | null {
  const t = parseTabKey(key);
  if (!t) return null;
  const other = t.fnKey === "tune_on" ? "tune_off" : t.fnKey === "tune_off" ? "tune_on" : null;
  return other ? tabKeyOf(t.deviceId, t.sn, other) : null;
}

export function allTabs(s: RunningTabState): string[] {
  return [...s[0], ...s[1]];
}

// Opens a tab after its excluded partner was allowed to close; the close
// check answers the tabs that may close. Answers null when the partner
// refused, leaving everything as it was.
export async function openExclusive(
  s: RunningTabState,
  key: string,
  mayClose: (keys: string[]) => Promise<string[]>,
): Promise<RunningTabState | null> {
  const other = excludedBy(key);
  if (other && paneOf(s, other)) {
    const ok = await mayClose([other]);
    if (!ok.includes(other)) return null;
    s = removeTabs(s, [other]);
  }
  return openTab(s, key);
}

// Closes what a variant names, keeping the tabs whose checks refused.
export async function closeWithChecks(
  s: RunningTabState,
  key: string,
  variant: CloseVariant,
  mayClose: (keys: string[]) => Promise<string[]>,
): Promise<RunningTabState> {
  const targets = closeTargets(s, key, variant);
  if (!targets.length) return s;
  return removeTabs(s, await mayClose(targets));
}

export const MAX_POPPED = 3;
