import { useEffect, useRef } from "react";

/** Calls `reload` each time `open` turns false: what the user changed in the settings reaches the chat once they close. */
export function useReloadWhenClosed(open: boolean, reload: () => void): void {
  const wasOpen = useRef(false);
  useEffect(() => {
    if (wasOpen.current && !open) reload();
    wasOpen.current = open;
  }, [open, reload]);
}
