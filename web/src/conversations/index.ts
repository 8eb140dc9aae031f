export {
  CONVERSATIONS_KEY,
  MAX_CONVERSATIONS,
  conversationTitle,
  createConversationStore,
} from "./conversationStore";
export type { ConversationStore, SaveResult } from "./conversationStore";
export { AUTOSAVE_DELAY_MS, AUTOSAVE_MAX_WAIT_MS, AgentConversations } from "./agentConversations";
export type {
  AgentId,
  ConversationList,
  ConversationsSnapshot,
  LeaveListener,
  MessagesUpdate,
  StorageNotice,
} from "./agentConversations";
export { useAgentConversations, useConversationMessages } from "./useAgentConversations";
export type { AgentConversationsApi } from "./useAgentConversations";
