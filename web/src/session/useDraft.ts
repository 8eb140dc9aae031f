// What the user typed in the composer and has not sent, one text per
// conversation, kept for the life of the page: the chat view goes away while
// the settings are open, and the composer shows one conversation at a time.
import { useLayoutEffect, useMemo, useRef, useState } from "react";
import type { ComposerDraft } from "../chat";
import type { ConversationList } from "../conversations";

/** The draft of the open conversation, or of the new chat that has no conversation yet. */
export function useDraft(agentId: string | null, { activeId, conversations }: Pick<ConversationList, "activeId" | "conversations">): ComposerDraft {
  const [texts] = useState(() => new Map<string, string>());
  const key = activeId ?? `new:${agentId ?? ""}`;
  // The conversation shown at the last render, and the list as it was then.
  const shown = useRef({ key, newChat: activeId === null, listed: conversations });
  useLayoutEffect(() => {
    shown.current = { key, newChat: activeId === null, listed: conversations };
  });

  // Only a change of conversation makes another draft.
  return useMemo(() => {
    const before = shown.current;
    // The new chat just became a conversation (its first prompt, or a due schedule
    // sent into it): what was typed there belongs to that conversation now.
    if (before.newChat && activeId !== null && !texts.has(key) && !before.listed.some((c) => c.id === activeId)) {
      const carried = texts.get(before.key);
      texts.delete(before.key);
      if (carried !== undefined) texts.set(key, carried);
    }
    return {
      key,
      get text() {
        return texts.get(key) ?? "";
      },
      keep(text: string) {
        if (text === "") texts.delete(key);
        else texts.set(key, text);
      },
    };
  }, [texts, key]);
}
