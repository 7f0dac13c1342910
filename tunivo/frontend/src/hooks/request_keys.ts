// Batch reads and batch writes: the request-key protocol seen from the page.
import { useCallback, useEffect, useRef, useState } from "react";
import { BatchWriteODVal, GetOdsVal } from "../binding/app";
import type { ACK } from "../binding/types";
import { EventsEmit, EventsOff, EventsOnReplay } from "../runtime";
import { HUB_LOAD_DATA_END, hub } from "../services/hub";

export type ReplyMap = Record<string, ACK>;

// One batch read at a time: start, progress, end, stop.
export class BatchRead {
  key = "";
  data: ReplyMap | undefined;
  progress = { total: 0, done: 0 };
  private last: { nos: number[]; ods: number[] } | null = null;
  // Counts starts and stops: a key that arrives after a newer start or a
  // stop belongs to nobody and is left at once.
  private seq = 0;
  // Callers of pullValues still waiting; a stopped read answers them with no values.
  private waiting = new Set<(m: ReplyMap) => void>();

  constructor(
    private readonly hasProcess: boolean,
    private readonly changed: () => void = () => undefined,
  ) {}

  // Starts a read and answers its reply; an empty OD list starts nothing.
  async pull(nos: number[], ods: number[]): Promise<ACK<string> | undefined> {
    if (ods.length === 0 || nos.length === 0) return undefined;
    this.leave();
    const my = ++this.seq;
    this.last = { nos, ods };
    const reply = await GetOdsVal(nos, ods, this.hasProcess);
    if (!reply || !reply.ok || typeof reply.data !== "string") return reply ?? undefined;
    const key = reply.data;
    if (my !== this.seq) {
      EventsEmit(`leave_${key}`);
      return reply;
    }
    this.key = key;
    // Progress first: the end may already be here and is handed over at once.
    if (this.hasProcess) {
      EventsOnReplay(`load_${key}`, (total: number, done: number) => {
        if (this.key !== key) return;
        this.progress = { total, done };
        this.changed();
      });
    }
    EventsOnReplay(`load_end_${key}`, (map: ReplyMap) => {
      if (this.key !== key) return;
      this.data = map;
      this.unsubscribe(key);
      this.key = "";
      this.changed();
      hub.emit(HUB_LOAD_DATA_END + key, map);
    });
    this.changed();
    return reply;
  }

  // Starts a read and resolves with the final map of OD key to reply.
  async pullValues(nos: number[], ods: number[]): Promise<ReplyMap> {
    if (ods.length === 0 || nos.length === 0) return {};
    let resolveEnd!: (m: ReplyMap) => void;
    const ended = new Promise<ReplyMap>((r) => (resolveEnd = r));
    let off: (() => void) | null = null;
    const my = this.seq + 1;
    const reply = await this.pull(nos, ods);
    // Stopped or overtaken by a newer read while the key was on its way.
    if (!reply || !reply.ok || this.seq !== my) return {};
    const key = this.key;
    if (!key) return this.data ?? {};
    off = hub.once(HUB_LOAD_DATA_END + key, (m: ReplyMap) => resolveEnd(m));
    this.waiting.add(resolveEnd);
    try {
      return await ended;
    } finally {
      off?.();
      this.waiting.delete(resolveEnd);
    }
  }

  refresh(): Promise<ACK<string> | undefined> {
    return this.last ? this.pull(this.last.nos, this.last.ods) : Promise.resolve(undefined);
  }

  // Cancels the read in progress.
  stop(): void {
    this.seq++;
    this.leave();
  }

  private leave(): void {
    if (!this.key) return;
    const key = this.key;
    this.key = "";
    EventsEmit(`leave_${key}`);
    this.unsubscribe(key);
    for (const w of [...this.waiting]) w({});
    this.changed();
  }

  private unsubscribe(key: string): void {
    EventsOff(`load_end_${key}`, `load_${key}`);
  }
}

export function useBatchRead(hasProcess = false) {
  const [, bump] = useState(0);
  const ref = useRef<BatchRead | null>(null);
  if (!ref.current) ref.current = new BatchRead(hasProcess, () => bump((n) => n + 1));
  const r = ref.current;
  useEffect(() => () => r.stop(), [r]);
  return {
    data: r.data,
    progress: r.progress,
    loading: r.key !== "",
    pullIVs: useCallback((nos: number[], ods: number[]) => r.pull(nos, ods), [r]),
    pullODsVal: useCallback((nos: number[], ods: number[]) => r.pullValues(nos, ods), [r]),
    refresh: useCallback(() => r.refresh(), [r]),
    stop: useCallback(() => r.stop(), [r]),
  };
}

// One batch write at a time; the first failed reply ends it from the page.
export class BatchWrite {
  key = "";
  loading = false;
  ok = false;
  progress = { count: 0, index: 0 };
  // As for reads: a key that arrives after a newer write or a drop is left at once.
  private seq = 0;

  constructor(private readonly changed: () => void = () => undefined) {}

  async write(no: number, list: { od: number; value: unknown }[]): Promise<ACK<string> | null> {
    this.drop();
    const my = this.seq;
    this.loading = true;
    this.ok = false;
    this.progress = { count: list.length, index: 0 };
    this.changed();
    const reply = await BatchWriteODVal(
      no,
      list.map(({ od, value }) => ({ index: od, no, data: value })),
    ).catch((e: Error) => ({ ok: false, data: e.message }) as ACK<string>);
    const current = my === this.seq;
    if (!reply || !reply.ok || typeof reply.data !== "string") {
      if (current) {
        this.loading = false;
        this.changed();
      }
      return reply;
    }
    const key = reply.data;
    if (!current) {
      EventsEmit(`leave_${key}`);
      return reply;
    }
    this.key = key;
    // Progress first: events that already arrived are handed over at once,
    // and a failure among them ends the batch before its end is awaited.
    EventsOnReplay(`w_${key}`, (count: number, index: number, r: ACK) => {
      if (this.key !== key) return;
      this.progress = { count, index };
      if (r && !r.ok) {
        this.ok = false;
        this.loading = false;
        this.drop();
      }
      this.changed();
    });
    if (this.key === key) {
      EventsOnReplay(`w_end_${key}`, (allOk: boolean) => {
        if (this.key !== key) return;
        this.ok = !!allOk;
        this.loading = false;
        this.release(key);
        this.changed();
      });
    }
    return reply;
  }

  // Ends the write from the page: the program is told to leave it.
  drop(): void {
    this.seq++;
    if (!this.key) return;
    const key = this.key;
    EventsEmit(`leave_${key}`);
    this.release(key);
  }

  private release(key: string): void {
    if (this.key === key) this.key = "";
    EventsOff(`w_end_${key}`, `w_${key}`);
  }
}

export function useBatchWrite() {
  const [, bump] = useState(0);
  const ref = useRef<BatchWrite | null>(null);
  if (!ref.current) ref.current = new BatchWrite(() => bump((n) => n + 1));
  const w = ref.current;
  useEffect(
    () => () => {
      w.drop();
    },
    [w],
  );
  return {
    batchWrites: useCallback((no: number, list: { od: number; value: unknown }[]) => w.write(no, list), [w]),
    progress: w.progress,
    loading: w.loading,
    ok: w.ok,
  };
}
