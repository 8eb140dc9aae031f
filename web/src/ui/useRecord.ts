import { useCallback, useMemo, useRef, type RefObject } from "react";
import { useCurrent } from "./useCurrent";

/** A record the page holds, with its current copy (see `useCurrent`). */
export interface Held<T> {
  value: T;
  set(next: T): void;
  /** The newest value, also between a change and the next render. */
  get(): T;
}

/**
 * A held record that is read from the host and changed on the page, perhaps by
 * several parts at once (the root, the palette, the settings). A read answers
 * into it only when nothing changed it after the read began, so an older copy
 * never undoes a change.
 */
export interface HeldRecord<T> extends Held<T> {
  /** Reads and takes the answer unless the record changed meanwhile; true when taken. A failed read fails. */
  load(read: () => Promise<T>): Promise<boolean>;
  /** The newest value, for code that reads it later (a send in progress). */
  now: RefObject<T>;
}

export function useRecord<T>(initial: T): HeldRecord<T> {
  const [value, current, take] = useCurrent(initial);
  const changes = useRef(0);
  const set = useCallback(
    (next: T) => {
      changes.current += 1;
      take(next);
    },
    [take],
  );
  const get = useCallback(() => current.current, [current]);
  const load = useCallback(
    async (read: () => Promise<T>) => {
      const before = changes.current;
      const answer = await read();
      if (changes.current !== before) return false;
      take(answer);
      return true;
    },
    [take],
  );
  return useMemo(() => ({ value, set, get, load, now: current }), [value, set, get, load, current]);
}
