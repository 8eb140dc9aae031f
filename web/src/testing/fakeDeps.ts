// Test doubles for the dependency bundle: a manual clock with timers that fire only
// when the test advances time, an in-memory storage that can be made to fail, and
// predictable ids. fetch and WebSocket fail loudly unless a test supplies its own.
import type { Deps, KeyValueStorage, TimerId } from "../config/deps";

/**
 * The stored values. Every change is told to the watchers as a page's storage
 * event tells other pages, so a test that changes a value directly, or a second
 * store over the same storage, is another writer to each store.
 */
class WatchedValues extends Map<string, string> {
  readonly listeners = new Set<(key: string | null) => void>();

  override set(key: string, value: string): this {
    super.set(key, value);
    for (const listener of this.listeners) listener(key);
    return this;
  }
  override delete(key: string): boolean {
    const had = super.delete(key);
    for (const listener of this.listeners) listener(key);
    return had;
  }
  override clear(): void {
    super.clear();
    for (const listener of this.listeners) listener(null);
  }
}

export class MemoryStorage implements KeyValueStorage {
  readonly data = new WatchedValues();
  /** Writes whose value is longer than this many characters throw, like a full storage. */
  quota = Infinity;
  /** Makes every read throw, like a storage that cannot be reached. */
  failReads = false;
  /** The value of every write attempt, including refused ones. */
  readonly attempts: string[] = [];
  /** How many times each key was read. */
  readonly reads = new Map<string, number>();

  getItem(key: string): string | null {
    if (this.failReads) throw new Error("storage unavailable");
    this.reads.set(key, (this.reads.get(key) ?? 0) + 1);
    return this.data.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    this.attempts.push(value);
    if (value.length > this.quota) throw new DOMException("quota exceeded", "QuotaExceededError");
    this.data.set(key, value);
  }
  removeItem(key: string): void {
    this.data.delete(key);
  }
  onOutsideChange(listener: (key: string | null) => void): () => void {
    this.data.listeners.add(listener);
    return () => this.data.listeners.delete(listener);
  }
}

interface Pending {
  id: number;
  at: number;
  fn: () => void;
  every?: number;
}

export class ManualClock {
  private pending: Pending[] = [];
  private nextId = 1;

  constructor(public time = 1_700_000_000_000) {}

  now = (): number => this.time;

  setTimeout = (fn: () => void, ms: number): TimerId => this.add(fn, ms);
  setInterval = (fn: () => void, ms: number): TimerId => this.add(fn, ms, Math.max(1, ms));
  clearTimeout = (id: TimerId): void => {
    this.pending = this.pending.filter((p) => p.id !== (id as unknown as number));
  };
  clearInterval = this.clearTimeout;

  /** Moves time forward, firing due timers in order. */
  advance(ms: number): void {
    const end = this.time + ms;
    for (;;) {
      const next = [...this.pending].sort((a, b) => a.at - b.at || a.id - b.id)[0];
      if (!next || next.at > end) break;
      this.time = next.at;
      if (next.every) next.at += next.every;
      else this.pending = this.pending.filter((p) => p !== next);
      next.fn();
    }
    this.time = end;
  }

  /** Timers not yet fired. */
  get pendingCount(): number {
    return this.pending.length;
  }

  private add(fn: () => void, ms: number, every?: number): TimerId {
    const id = this.nextId++;
    this.pending.push({ id, at: this.time + Math.max(0, ms), fn, every });
    return id as unknown as TimerId;
  }
}

export interface FakeDeps extends Deps {
  clock: ManualClock;
  memory: MemoryStorage;
}

export function fakeDeps(overrides: Partial<Deps> = {}): FakeDeps {
  const clock = new ManualClock();
  const memory = new MemoryStorage();
  let uuid = 0;
  let seed = 1;
  const refuse = (what: string) =>
    function refused() {
      throw new Error(`${what} is not available in this test`);
    };
  return {
    clock,
    memory,
    fetch: refuse("fetch") as unknown as typeof fetch,
    WebSocket: refuse("WebSocket") as unknown as Deps["WebSocket"],
    now: clock.now,
    setTimeout: clock.setTimeout,
    clearTimeout: clock.clearTimeout,
    setInterval: clock.setInterval,
    clearInterval: clock.clearInterval,
    randomUUID: () => `00000000-0000-4000-8000-${String(++uuid).padStart(12, "0")}`,
    randomBytes: (n) => Uint8Array.from({ length: n }, (_, i) => (i * 37 + 11) & 0xff),
    random: () => {
      // A small linear congruential sequence: repeatable, good enough for tests.
      seed = (seed * 48271) % 2147483647;
      return seed / 2147483647;
    },
    storage: memory,
    ...overrides,
  };
}
