import { settleSteps } from "../assistant";
import type { ConversationStore } from "../conversations";
import type { ChatMessage } from "../domain";

/**
 * The messages as they must be stored when the page goes away mid-answer: no
 * step left waiting or running, and no answer left streaming (nothing will
 * finish it after a reload), what it had written marked cut off; null when
 * nothing is unfinished.
 */
export function settleUnfinished(messages: readonly ChatMessage[]): ChatMessage[] | null {
  let changed = false;
  const settled = messages.map((m) => {
    // A damaged entry is left as it is: the chat shows its own error for it.
    if (typeof m !== "object" || m === null) return m;
    const steps = Array.isArray(m.steps) && m.steps.every((s) => typeof s === "object" && s !== null) ? m.steps : undefined;
    if (!m.pending && !steps?.some((s) => s.status === "awaiting" || s.status === "running")) return m;
    changed = true;
    const next: ChatMessage = m.pending ? { ...m, pending: false, cutOff: true } : { ...m, pending: false };
    if (steps) next.steps = settleSteps(steps);
    return next;
  });
  return changed ? settled : null;
}

/**
 * Settles what an earlier page left unfinished in storage (it may have ended
 * without "pagehide": a closed window, a crash). Run before the chat reads
 * the conversations; nothing of this page is running yet.
 */
export function settleStoredConversations(store: ConversationStore): void {
  // One write for all, which removes nothing when it does not fit; `updatedAt`
  // stays, so nothing moves.
  store.rewrite((conversation) => {
    const messages = settleUnfinished(conversation.messages);
    return messages ? { ...conversation, messages } : conversation;
  });
}
