// The jog: while a button is held, steps move the target ahead of the
// motor; once let go, the drive is waited for and the profile put back.

export interface JogIO {
  // The set-up writes; kept is what the end puts back, null: no jog.
  setup(): Promise<unknown | null>;
  // One step; false ends the steps.
  step(forward: boolean): Promise<boolean>;
  // Status-word bit 10.
  targetReached(): Promise<boolean>;
  // Control word 47 and the kept profile back.
  finish(kept: unknown): Promise<void>;
  sleep(ms: number): Promise<void>;
}

export const JOG_END_DELAY_MS = 5;
export const JOG_POLL_MS = 100;

export class Jog {
  private holding = false;
  private running: Promise<void> | null = null;
  private closed = false;
  private listeners = new Set<(busy: boolean) => void>();

  constructor(private io: JogIO) {}

  get busy(): boolean {
    return this.running !== null;
  }

  onBusy(fn: (busy: boolean) => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  // A press starts a jog unless one is still ending.
  press(forward: boolean): Promise<void> {
    if (this.closed || this.running) return this.running ?? Promise.resolve();
    this.holding = true;
    this.running = this.run(forward).finally(() => {
      this.running = null;
      this.listeners.forEach((l) => l(false));
    });
    this.listeners.forEach((l) => l(true));
    return this.running;
  }

  // Every way a press ends comes here: release, the pointer leaving or
  // cancelled, the window losing focus, the page hidden.
  release(): void {
    this.holding = false;
  }

  // The screen leaves: no more steps and no endless wait; the end is still
  // written once so the drive is left with the enable word and its profile.
  close(): Promise<void> {
    this.closed = true;
    this.holding = false;
    return this.running ?? Promise.resolve();
  }

  private async run(forward: boolean): Promise<void> {
    const kept = await this.io.setup();
    if (kept === null) return;
    while (this.holding && !this.closed) {
      if (!(await this.io.step(forward))) break;
    }
    await this.io.sleep(JOG_END_DELAY_MS);
    while (!this.closed && !(await this.io.targetReached())) await this.io.sleep(JOG_POLL_MS);
    await this.io.finish(kept);
  }
}
