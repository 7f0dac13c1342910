// The in-page event hub: events between the page's own modules; they never
// reach the program.
export type HubListener = (...args: any[]) => void;

export const MAX_LISTENERS = 100;

export class Hub {
  private readonly map = new Map<string, HubListener[]>();
  private readonly last = new Map<string, unknown[]>();

  // Adds a listener; false (and nothing added) when the name already has the
  // most listeners one name may have.
  on(name: string, fn: HubListener): () => void {
    const list = this.map.get(name) ?? [];
    if (list.length >= MAX_LISTENERS) {
      console.warn(`hub: ${name} has ${MAX_LISTENERS} listeners already`);
      return () => undefined;
    }
    list.push(fn);
    this.map.set(name, list);
    return () => this.off(name, fn);
  }

  once(name: string, fn: HubListener): () => void {
    const wrapped: HubListener = (...args) => {
      this.off(name, wrapped);
      fn(...args);
    };
    return this.on(name, wrapped);
  }

  off(name: string, fn?: HubListener): void {
    if (!fn) {
      this.map.delete(name);
      return;
    }
    const rest = (this.map.get(name) ?? []).filter((f) => f !== fn);
    if (rest.length) this.map.set(name, rest);
    else this.map.delete(name);
  }

  emit(name: string, ...args: unknown[]): void {
    this.last.set(name, args);
    for (const fn of (this.map.get(name) ?? []).slice()) {
      try {
        fn(...args);
      } catch (err) {
        console.error(`hub listener of ${name}:`, err);
      }
    }
  }

  // The arguments of the last emission of name, until cleared.
  lastOf(name: string): unknown[] | undefined {
    return this.last.get(name);
  }

  clearLast(name: string): void {
    this.last.delete(name);
  }

  count(name: string): number {
    return this.map.get(name)?.length ?? 0;
  }
}

export const hub = new Hub();

// In-page event names.
export const HUB_IV_BATCH = "uart:iv:batch";
export const HUB_WAVE = "event:uart:wave";
export const HUB_GRP = "event:grp";
export const HUB_FN = "fn";
export const HUB_LOAD_DATA_END = "load_data_end_";

// The next turn of the page's task queue.
export function nextTurn(fn: () => void): void {
  setTimeout(fn, 0);
}
