// The page's dealings with the outside world and with time, bundled so that tests
// can replace them. Code takes a `Deps` (or reads it from the page services' `useDeps`) instead of
// reaching for the globals.
import { fallBackTo } from "../base";

export type TimerId = ReturnType<typeof setTimeout>;

/** The part of `Storage` the page uses. */
export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
  /**
   * Calls `listener` with the key (null when all were cleared) whenever another
   * writer changes the storage, such as another page of the same origin; the
   * answer stops it. Absent where nobody else can write.
   */
  onOutsideChange?(listener: (key: string | null) => void): () => void;
}

export type WebSocketFactory = new (url: string | URL, protocols?: string | string[]) => WebSocket;

export interface Deps {
  fetch: typeof fetch;
  WebSocket: WebSocketFactory;
  /** Milliseconds since the Unix epoch. */
  now(): number;
  setTimeout(fn: () => void, ms: number): TimerId;
  clearTimeout(id: TimerId): void;
  setInterval(fn: () => void, ms: number): TimerId;
  clearInterval(id: TimerId): void;
  /** A random version-4 UUID. */
  randomUUID(): string;
  /** Fills the array from a cryptographic source and returns it. */
  randomBytes(n: number): Uint8Array;
  /** Uniform in [0, 1). */
  random(): number;
  /** The web view's local storage; null when it cannot be reached. */
  storage: KeyValueStorage | null;
}

function localStorageOrNull(): KeyValueStorage | null {
  let storage: Storage;
  try {
    if (typeof localStorage === "undefined") return null;
    storage = localStorage;
  } catch (failure) {
    return fallBackTo(null, "access throws when storage is disabled; the page then keeps nothing")(failure);
  }
  return {
    getItem: (key) => storage.getItem(key),
    setItem: (key, value) => storage.setItem(key, value),
    removeItem: (key) => storage.removeItem(key),
    // The window's "storage" event comes only for changes made elsewhere.
    onOutsideChange(listener) {
      const changed = (event: StorageEvent) => {
        if (event.storageArea === storage) listener(event.key);
      };
      globalThis.addEventListener("storage", changed);
      return () => globalThis.removeEventListener("storage", changed);
    },
  };
}

/** The real implementations. */
export function realDeps(): Deps {
  return {
    fetch: (input, init) => globalThis.fetch(input, init),
    WebSocket: globalThis.WebSocket,
    now: () => Date.now(),
    setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
    clearTimeout: (id) => globalThis.clearTimeout(id),
    setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
    clearInterval: (id) => globalThis.clearInterval(id),
    randomUUID: () => globalThis.crypto.randomUUID(),
    randomBytes: (n) => globalThis.crypto.getRandomValues(new Uint8Array(n)),
    random: () => Math.random(),
    storage: localStorageOrNull(),
  };
}
