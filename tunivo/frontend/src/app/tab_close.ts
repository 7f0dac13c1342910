// Close checks of workspace tabs: a screen registers named checks; a tab
// closes unless one of its checks answers false.
import { dropTabStates } from "../store/tab_state";

type Check = () => Promise<unknown> | unknown;
const checks = new Map<string, Map<string, Check>>();

export function setIxTabCloseFN(tab: string, name: string, check: Check): void {
  let m = checks.get(tab);
  if (!m) checks.set(tab, (m = new Map()));
  m.set(name, check);
}

// Resolves to the tabs that may close; those lose their checks and kept states.
export async function runIxTabCloseFN(tabs: string[]): Promise<string[]> {
  const verdicts = await Promise.all(
    tabs.map(async (tab) => {
      const m = checks.get(tab);
      if (!m || m.size === 0) return true;
      const answers = await Promise.all(
        [...m.values()].map(async (c) => {
          try {
            return await c();
          } catch {
            return undefined;
          }
        }),
      );
      return !answers.some((a) => a === false);
    }),
  );
  const closing = tabs.filter((_, i) => verdicts[i]);
  for (const tab of closing) {
    checks.delete(tab);
    dropTabStates(tab);
  }
  return closing;
}
