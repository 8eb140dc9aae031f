import { useEffect, useState, useSyncExternalStore } from "react";
import { useDeps } from "../services";
import type { ChatMessage, Conversation } from "../domain";
import {
  AgentConversations,
  type AgentId,
  type ConversationList,
  type ConversationsSnapshot,
  type LeaveListener,
  type MessagesUpdate,
} from "./agentConversations";
import type { ConversationStore } from "./conversationStore";

export interface AgentConversationsApi extends ConversationList {
  setMessages(update: MessagesUpdate): void;
  /** Puts a message in place of the open conversation's one of the same id; false when there is none. */
  replaceMessage(message: ChatMessage): boolean;
  /** Calls `listener` whenever the open conversation's message `id` is replaced. */
  subscribeMessage(id: string, listener: () => void): () => void;
  /** Calls `listener` whenever any message of the open conversation is replaced. */
  subscribeMessages(listener: () => void): () => void;
  select(id: string): void;
  startNew(): void;
  remove(id: string): void;
  ensureActive(): string;
  /** A stored conversation of any agent; null when there is none. */
  find(id: string): Conversation | null;
  /** Changes the stored messages of a conversation that is not on screen. */
  updateStored(id: string, update: (messages: ChatMessage[]) => ChatMessage[]): void;
  /** Hides the count of removed conversations until more are removed. */
  dismissNotice(): void;
  /** Gives the conversations of a deleted agent to the default assistant. */
  agentDeleted(agentId: string): void;
  /** Calls `listener` with each conversation the chat leaves, and whether it was deleted. */
  onLeave(listener: LeaveListener): () => void;
  /** The state as it is now, changes made since the last render included. */
  getSnapshot(): ConversationsSnapshot;
  /** Calls `listener` after every change, the open conversation's messages included. */
  subscribe(listener: () => void): () => void;
  /** Writes a save still waiting for its delay at once. */
  flush(): void;
}

/**
 * The conversations of the active agent (null for the default assistant). The
 * component using it is drawn again when the list or the open conversation
 * changes, not when its messages do (a streamed answer changes them each
 * frame); `useConversationMessages` follows those. A save still waiting for its
 * delay is written when the page is hidden or the chat goes away, so nothing
 * typed is lost. `store` is the page's one conversation store, which the send
 * pipeline writes through too.
 */
export function useAgentConversations(agentId: AgentId, store: ConversationStore): AgentConversationsApi {
  const deps = useDeps();
  const [state] = useState(() => new AgentConversations(store, deps, agentId));
  const list = useSyncExternalStore(state.subscribe, state.getList);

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
    ...list,
    setMessages: state.setMessages,
    replaceMessage: state.replaceMessage,
    subscribeMessage: state.subscribeMessage,
    subscribeMessages: state.subscribeMessages,
    select: state.select,
    startNew: state.startNew,
    remove: state.remove,
    ensureActive: state.ensureActive,
    find: state.find,
    updateStored: state.updateStored,
    dismissNotice: state.dismissNotice,
    onLeave: state.onLeave,
    agentDeleted: state.agentDeleted,
    getSnapshot: state.getSnapshot,
    subscribe: state.subscribe,
    flush: state.flush,
  };
}

/**
 * The open conversation's messages, drawn again when one is added or removed or
 * the conversation changes; a replaced message is followed through `subscribeMessage`.
 */
export function useConversationMessages(source: Pick<AgentConversationsApi, "subscribe" | "getSnapshot">): ChatMessage[] {
  return useSyncExternalStore(source.subscribe, () => source.getSnapshot().messages);
}
