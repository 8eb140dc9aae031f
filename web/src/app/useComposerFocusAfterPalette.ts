import { useEffect, useRef, type RefObject } from "react";
import { giveFocusBack } from "../chat";

/**
 * When the command palette closes and the chat is shown (closed by a key, by a
 * click, or by a command that leaves the chat on screen), the keyboard goes
 * back to the composer rather than to the page itself; handed back, so an
 * Escape that follows does not stop the answer the user never went back to.
 */
export function useComposerFocusAfterPalette(paletteOpen: boolean, chat: RefObject<HTMLElement | null>): void {
  const wasOpen = useRef(paletteOpen);
  useEffect(() => {
    if (wasOpen.current && !paletteOpen) {
      const composer = chat.current?.querySelector("textarea");
      if (composer) giveFocusBack(composer);
    }
    wasOpen.current = paletteOpen;
  }, [paletteOpen, chat]);
}
