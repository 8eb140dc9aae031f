import { useSyncExternalStore } from "react";
import type { ApprovalRegistry } from "../assistant";
import type { AgentConversationsApi } from "../conversations";
import type { ChatSession } from "./useChatSession";

/** A conversation other than the one on screen where a tool call waits for approval, null when none. */
export function useApprovalElsewhere(approvals: ApprovalRegistry, conversations: AgentConversationsApi): ChatSession["approvalElsewhere"] {
  const waitingIn = useSyncExternalStore(approvals.subscribe, () => approvals.waitingElsewhere(conversations.activeId));
  if (waitingIn === null) return null;
  const waitingConversation = conversations.find(waitingIn);
  return { conversationId: waitingIn, title: waitingConversation?.title ?? "", agentId: waitingConversation?.agentId ?? null };
}
