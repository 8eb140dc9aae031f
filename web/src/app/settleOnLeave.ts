import { settleSteps } from "../assistant";
import type { ChatMessage } from "../domain";

/**
 * The messages as they must be stored when the page goes away mid-answer: no
 * step left waiting or running, and no answer left streaming (nothing will
 * finish it after a reload); null when nothing is unfinished.
 */
export function settleUnfinished(messages: readonly ChatMessage[]): ChatMessage[] | null {
  let changed = false;
  const settled = messages.map((m) => {
    if (!m.pending && !m.steps?.some((s) => s.status === "awaiting" || s.status === "running")) return m;
    changed = true;
    const next: ChatMessage = { ...m, pending: false };
    if (m.steps) next.steps = settleSteps(m.steps);
    return next;
  });
  return changed ? settled : null;
}
