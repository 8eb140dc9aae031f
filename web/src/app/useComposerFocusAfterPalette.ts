import { useEffect, useRef, type RefObject } from "react";

/**
 * When the command palette closes and the chat is shown (closed by a key, by a
 * click, or by a command that leaves the chat on screen), the keyboard goes
 * back to the composer rather than to the page itself.
 */
export function useComposerFocusAfterPalette(paletteOpen: boolean, chat: RefObject<HTMLElement | null>): void {
  const wasOpen = useRef(paletteOpen);
  useEffect(() => {
    if (wasOpen.current && !paletteOpen) chat.current?.querySelector("textarea")?.focus();
    wasOpen.current = paletteOpen;
  }, [paletteOpen, chat]);
}
