// The page's chat session: the active agent's conversations, the send pipeline
// over the page's records as they are at each send, the approvals it waits on,
// what it is doing, the scheduled prompts it sends, and what is left unfinished
// when the page goes away.
import { useCallback, useEffect, useState, type RefObject } from "react";
import { ApprovalRegistry, conversationAccess, useSendPipeline, type PipelineState } from "../assistant";
import { useDeps } from "../services";
import { createConversationStore, useAgentConversations, type AgentConversationsApi } from "../conversations";
import type {
  AccountFailure,
  AgentsFile,
  ApprovalDecision,
  ChatActivity,
  EngineStatus,
  McpToolInfo,
  ProviderAccount,
  Schedule,
} from "../domain";
import type { HostCommands } from "../host";
import type { ComposerDraft } from "../chat";
import { settleStoredConversations } from "./settleOnLeave";
import { useApprovalElsewhere } from "./useApprovalElsewhere";
import { useDataSpaceLow } from "./useDataSpaceLow";
import { useDraft } from "./useDraft";
import { useAnswerOnScreen } from "./useAnswerOnScreen";
import { useSessionSchedules } from "./useSessionSchedules";
import { useSettleOnPageHide } from "./useSettleOnPageHide";

export interface ChatSessionInputs {
  host: HostCommands;
  /** The active agent, null for the default assistant: the chat shows its conversations. */
  agentId: string | null;
  /** The engine status as last rendered: due schedules wait for it to be ready. */
  engine: EngineStatus;
  // What a send reads, changes made after the last render included.
  engineNow: RefObject<EngineStatus>;
  connectorToolsNow: RefObject<readonly McpToolInfo[]>;
  records: {
    accountsNow: RefObject<readonly ProviderAccount[]>;
    policyNow: RefObject<PipelineState["policy"]>;
    agentsNow: RefObject<AgentsFile>;
    /** Takes the schedules read again when a send ends. */
    setSchedules(schedules: Schedule[]): void;
  };
}

export interface ChatSession {
  conversations: AgentConversationsApi;
  send(text: string): void;
  /** Stops the answer being written in the conversation on screen; what arrived stays, marked cut off. */
  stop(): void;
  /** An answer is being written in the conversation on screen; others are busy on their own. */
  busy: boolean;
  /** What the answer on screen is doing. */
  activity: ChatActivity | null;
  elapsed: number;
  approve(stepId: string, decision: ApprovalDecision): void;
  deny(stepId: string): void;
  /** The connected account's last failure, until it answers again. */
  accountFailure: AccountFailure | null;
  /** What was typed in the open conversation and not sent yet. */
  draft: ComposerDraft;
  /** The data folder's disk is too full: no conversation can be kept right now. */
  dataSpaceLow: boolean;
  /** A conversation other than the one on screen where a tool call waits for approval. */
  approvalElsewhere: { conversationId: string; title: string; agentId: string | null } | null;
}

export function useChatSession({ host, agentId, engine, engineNow, connectorToolsNow, records }: ChatSessionInputs): ChatSession {
  const deps = useDeps();
  const [accountFailure, setAccountFailure] = useState<AccountFailure | null>(null);
  const [approvals] = useState(() => new ApprovalRegistry());
  const [allowedForConversation] = useState(() => new Set<string>());

  const [conversationStore] = useState(() => {
    const store = createConversationStore(deps.storage);
    // Before the chat reads them: answers an earlier page never finished.
    settleStoredConversations(store);
    return store;
  });
  const conversations = useAgentConversations(agentId, conversationStore);
  const draft = useDraft(agentId, conversations);

  const pipeline = useSendPipeline({
    state: () => ({
      engine: engineNow.current,
      accounts: records.accountsNow.current,
      policy: records.policyNow.current,
      agents: records.agentsNow.current,
      connectorTools: connectorToolsNow.current,
    }),
    conversation: conversationAccess(conversations),
    host,
    deps,
    setSchedules: records.setSchedules,
    setAccountFailure,
    approvals,
    allowedForConversation,
  });
  const { stopAnswers } = pipeline;
  const { getSnapshot } = conversations;
  const { busy, activity, elapsed } = useAnswerOnScreen(pipeline, conversations);
  useSessionSchedules(host, pipeline, engine, conversations, records.setSchedules, deps);

  useEffect(() => {
    allowedForConversation.clear();
  }, [allowedForConversation, conversations.activeId]);

  const approvalElsewhere = useApprovalElsewhere(approvals, conversations);
  useSettleOnPageHide(approvals, conversations);

  const send = useCallback((text: string) => void pipeline.sendPrompt(text), [pipeline]);
  const stop = useCallback(() => stopAnswers(getSnapshot().activeId), [stopAnswers, getSnapshot]);
  const approve = useCallback(
    (stepId: string, decision: ApprovalDecision) => approvals.resolve(stepId, decision),
    [approvals],
  );
  const deny = useCallback((stepId: string) => approvals.resolve(stepId, "deny"), [approvals]);

  const dataSpaceLow = useDataSpaceLow(host);

  return {
    conversations,
    send,
    stop,
    busy,
    activity,
    elapsed,
    approve,
    deny,
    accountFailure,
    approvalElsewhere,
    draft,
    dataSpaceLow,
  };
}
