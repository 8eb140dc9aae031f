import { useEffect, useRef } from "react";
import type { Unsubscribe } from "./events";
import { ignoreFailure } from "../base";

const handlerGone = ignoreFailure("the component no longer listens either way; nothing more to undo");

/**
 * Keeps a host event subscription for the component's life. The latest `handler`
 * is always called; a subscription that completes after unmount is undone at once.
 * `subscribe` should keep its identity (e.g. `host.onEngineStatus` of the page services).
 */
export function useHostEvent<A extends unknown[]>(
  subscribe: (handler: (...args: A) => void) => Promise<Unsubscribe>,
  handler: (...args: A) => void,
): void {
  const latest = useRef(handler);
  useEffect(() => {
    latest.current = handler;
  });
  useEffect(() => {
    let gone = false;
    let unsubscribe: Unsubscribe | null = null;
    subscribe((...args) => latest.current(...args)).then(
      (off) => {
        if (gone) void off().catch(handlerGone);
        else unsubscribe = off;
      },
      ignoreFailure("the shell refused the subscription; nothing to undo"),
    );
    return () => {
      gone = true;
      if (unsubscribe) void unsubscribe().catch(handlerGone);
    };
  }, [subscribe]);
}
