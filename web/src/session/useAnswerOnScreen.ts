import { useEffect, useSyncExternalStore } from "react";
import type { SendPipeline } from "../assistant";
import type { AgentConversationsApi } from "../conversations";
import { useElapsedSeconds } from "./useElapsedSeconds";

/**
 * The answer of the conversation on screen (busy, activity and elapsed time
 * are its own), and the running answers as the chat moves between conversations.
 */
export function useAnswerOnScreen(pipeline: SendPipeline, conversations: AgentConversationsApi) {
  const { endAnswers, showAnswers } = pipeline;
  const onScreen = useSyncExternalStore(pipeline.subscribe, () => pipeline.answerIn(conversations.activeId));
  const elapsed = useElapsedSeconds(onScreen?.startedAt ?? null);

  // What waits for approval in a conversation the chat leaves keeps waiting
  // until the user decides there; only a deleted one, with nowhere left for
  // its answer, ends it and its approvals.
  const { onLeave: onLeaveConversation } = conversations;
  useEffect(
    () =>
      onLeaveConversation((conversationId, deleted) => {
        if (deleted) endAnswers(conversationId);
      }),
    [onLeaveConversation, endAnswers],
  );
  // Back in a conversation, its running answers show as they are now.
  useEffect(() => showAnswers(), [showAnswers, conversations.activeId]);

  return { busy: onScreen !== null, activity: onScreen?.activity ?? null, elapsed };
}
