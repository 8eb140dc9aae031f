// Hands the root's chat session down to the parts that show it (the sidebar's
// conversations, the chat, its status line), instead of through their props.
import { createContext, useContext, type ReactNode } from "react";
import type { ChatSession } from "./useChatSession";

const ChatSessionContext = createContext<ChatSession | null>(null);

/** Makes `session` (from `useChatSession`) the one `useChat` answers below. */
export function ChatSessionProvider({ session, children }: { session: ChatSession; children: ReactNode }) {
  return <ChatSessionContext.Provider value={session}>{children}</ChatSessionContext.Provider>;
}

/** The chat session of the nearest `ChatSessionProvider`; outside one the part is wired wrongly, so it throws. */
export function useChat(): ChatSession {
  const session = useContext(ChatSessionContext);
  if (!session) {
    throw new Error("useChat needs a ChatSessionProvider above it: the root makes the chat session with useChatSession and provides it");
  }
  return session;
}
