import { useEffect, useState, useSyncExternalStore } from "react";
import { useDeps } from "../config";
import { AgentConversations, type AgentId, type ConversationsSnapshot, type MessagesUpdate } from "./agentConversations";
import { createConversationStore } from "./conversationStore";

export interface AgentConversationsApi extends ConversationsSnapshot {
  setMessages(update: MessagesUpdate): void;
  select(id: string): void;
  startNew(): void;
  remove(id: string): void;
  ensureActive(): string;
  /** The state as it is now, changes made since the last render included. */
  getSnapshot(): ConversationsSnapshot;
  /** Writes a save still waiting for its delay at once. */
  flush(): void;
}

/**
 * The conversations of the active agent (null for the default assistant). A save
 * still waiting for its delay is written when the page is hidden or the chat goes
 * away, so nothing typed is lost.
 */
export function useAgentConversations(agentId: AgentId): AgentConversationsApi {
  const deps = useDeps();
  const [state] = useState(
    () => new AgentConversations(createConversationStore(deps.storage), deps, agentId),
  );
  const snapshot = useSyncExternalStore(state.subscribe, state.getSnapshot);

  useEffect(() => state.setActiveAgent(agentId), [state, agentId]);

  useEffect(() => {
    const onHidden = () => {
      if (document.visibilityState === "hidden") state.flush();
    };
    document.addEventListener("visibilitychange", onHidden);
    window.addEventListener("pagehide", state.flush);
    return () => {
      document.removeEventListener("visibilitychange", onHidden);
      window.removeEventListener("pagehide", state.flush);
      state.flush();
    };
  }, [state]);

  return {
    ...snapshot,
    setMessages: state.setMessages,
    select: state.select,
    startNew: state.startNew,
    remove: state.remove,
    ensureActive: state.ensureActive,
    getSnapshot: state.getSnapshot,
    flush: state.flush,
  };
}
