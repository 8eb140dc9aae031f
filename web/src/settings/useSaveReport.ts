import { useCallback, useRef, useState } from "react";
import { errorText } from "../base";

export interface SaveReport {
  /** The host's text for the last save that failed; null when saved. */
  error: string | null;
  /** Follows a save without holding the screen up; its failure becomes `error`. */
  follow(save: Promise<unknown>): void;
}

/**
 * The outcome of saves the screen does not wait for. With `wholeRecord`, each save
 * writes everything shown, so the newest save alone decides: its success clears an
 * earlier failure. Otherwise a failure stays until the screen is opened again.
 */
export function useSaveReport({ wholeRecord }: { wholeRecord: boolean }): SaveReport {
  const [error, setError] = useState<string | null>(null);
  const latest = useRef(0);
  const follow = useCallback(
    (save: Promise<unknown>) => {
      const request = ++latest.current;
      save.then(
        () => {
          if (wholeRecord && request === latest.current) setError(null);
        },
        (failure: unknown) => {
          if (!wholeRecord || request === latest.current) setError(errorText(failure));
        },
      );
    },
    [wholeRecord],
  );
  return { error, follow };
}
