// React glue for the chat root: a stable `sendPrompt` that always works with
// the root's newest state, and the "schedule-due" reaction.
import { useEffect, useRef, useState } from "react";
import type { AgentConversations } from "../conversations";
import type { Schedule } from "../domain";
import type { Unsubscribe } from "../host";
import {
  createSendPipeline,
  scheduledPromptText,
  type ConversationAccess,
  type SendPipeline,
  type SendPipelineEnv,
} from "./sendPipeline";

/**
 * The pipeline's view of the chat's conversation state, which also keeps the
 * answers that finish after their chat was left.
 */
export function conversationAccess(
  state: Pick<AgentConversations, "getSnapshot" | "setMessages" | "ensureActive" | "updateStored">,
): ConversationAccess {
  return {
    messages: () => state.getSnapshot().messages,
    setMessages: state.setMessages,
    ensureActive: state.ensureActive,
    updateStored: state.updateStored,
  };
}

/** One pipeline for the life of the chat, over the environment of the latest render. */
export function useSendPipeline(env: SendPipelineEnv): SendPipeline {
  const latest = useRef(env);
  useEffect(() => {
    latest.current = env;
  });
  const [pipeline] = useState(() => createSendPipeline(() => latest.current));
  return pipeline;
}

/**
 * Sends each due schedule's prompt through `send` until the returned
 * operation is called; `send` is read at each event, so the newest applies.
 */
export function listenForScheduledPrompts(
  onScheduleDue: (handler: (schedule: Schedule) => void) => Promise<Unsubscribe>,
  send: () => (text: string) => Promise<void>,
): () => void {
  let stopped = false;
  let unsubscribe: Unsubscribe | null = null;
  onScheduleDue((schedule) => {
    if (!stopped) void send()(scheduledPromptText(schedule));
  }).then(
    (u) => {
      unsubscribe = u;
      if (stopped) void u().catch(() => {});
    },
    () => {},
  );
  return () => {
    stopped = true;
    void unsubscribe?.().catch(() => {});
  };
}

/** Subscribes the root to "schedule-due" for as long as it is mounted. */
export function useScheduledPrompts(
  onScheduleDue: (handler: (schedule: Schedule) => void) => Promise<Unsubscribe>,
  sendPrompt: (text: string) => Promise<void>,
): void {
  const latest = useRef(sendPrompt);
  useEffect(() => {
    latest.current = sendPrompt;
  });
  useEffect(
    () => listenForScheduledPrompts(onScheduleDue, () => latest.current),
    [onScheduleDue],
  );
}
