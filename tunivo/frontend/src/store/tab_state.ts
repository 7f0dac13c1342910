// States kept per workspace tab under a key, so a screen shown again finds
// its last state ("app" outside any tab).
const states = new Map<string, Map<string, unknown>>();

export function getTabState<T>(tab: string, key: string): { found: boolean; value?: T } {
  const m = states.get(tab);
  return m && m.has(key) ? { found: true, value: m.get(key) as T } : { found: false };
}

export function setTabState(tab: string, key: string, value: unknown): void {
  let m = states.get(tab);
  if (!m) states.set(tab, (m = new Map()));
  m.set(key, value);
}

export function dropTabStates(tab: string): void {
  states.delete(tab);
}

export function clearTabStates(): void {
  states.clear();
}
