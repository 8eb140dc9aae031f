export { evaluateExpression } from "./calculator";
export {
  chooseHostedAccount,
  classifyPrompt,
  credentialOf,
  estimateTokens,
  isSensitive,
  LOCAL_ROUTE,
  pickHostedAccount,
  providerRoute,
  qualityTier,
  routeLabel,
  routeTierLabel,
  stripPolitePrefix,
} from "./classifier";
export type { HostedChoice } from "./classifier";
export { MAX_REQUESTS, streamChatCompletion, TOO_MANY_TOOL_CALLS } from "./chatCompletions";
export type { ChatRequestOptions } from "./chatCompletions";
export type { ChatRequestMessage, StreamEvent, ToolArgs, ToolCall, ToolExecutor } from "./chatTypes";
export { readEventStream } from "./eventStream";
export { splitThinking } from "./thinking";
export type { ReasoningSplit } from "./thinking";
export { streamAnthropicMessages, streamOpenAIChat } from "./hostedProviders";
export { policyAllowsProviderAccounts } from "./hostedAttempt";
export {
  approvalNote,
  argText,
  builtInTools,
  connectorToolDefinitions,
  currentPageLocale,
  makeToolExecutor,
  needsApproval,
  scheduleWhenText,
  toolStepLabel,
} from "./tools";
export type { PageLocale, ToolServices, ToolHost } from "./tools";
export { ApprovalRegistry, DENIAL_TEXT, INTERRUPTED_TEXT, makeRunToolStep, settleSteps, WITHDRAWN_TEXT } from "./approvals";
export type { StepSink, ToolStepServices } from "./approvals";
export { parseIsoDateTime } from "./isoDateTime";
export { createSendPipeline, SCHEDULED_PREFIX, scheduledPromptText } from "./sendPipeline";
export type { ConversationAccess, PipelineServices, PipelineState, SendPipeline } from "./sendPipeline";
export {
  conversationAccess,
  listenForScheduledPrompts,
  ScheduledPrompts,
  scheduleSent,
  useScheduledPrompts,
  useSendPipeline,
} from "./useSendPipeline";
