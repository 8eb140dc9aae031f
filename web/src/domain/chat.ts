import type { ProviderId } from "./host";
import type { Route } from "./routing";
import type { ToolStep } from "./tools";

export type ChatRole = "user" | "assistant";

/**
 * One message of a chat. A user message has only `id`, `role` and `content`;
 * members without a value are left out of the stored JSON.
 */
export interface ChatMessage {
  id: string;
  role: ChatRole;
  /** The prompt, or the answer without its reasoning block. */
  content: string;
  /** True while the answer is being produced. */
  pending?: boolean;
  reasoning?: string;
  reasoningMs?: number;
  steps?: ToolStep[];
  route?: Route;
  /** True when the answer stopped before it was finished (its stream broke off). */
  cutOff?: boolean;
  /** The connected account that failed before this answer fell back to the local engine. */
  hostedFailure?: HostedFailure;
}

/** A connected account's failed attempt, in a few words. */
export interface HostedFailure {
  provider: ProviderId;
  /** The provider's error, shortened. */
  error: string;
}

/** The last failure of a connected account, for the status line; `connectedAt` tells the account. */
export interface AccountFailure extends HostedFailure {
  connectedAt: number;
}

/** A stored chat (members in stored order). */
export interface Conversation {
  id: string;
  title: string;
  createdAt: number;
  updatedAt: number;
  messages: ChatMessage[];
  /** The agent it belongs to; null for the default assistant. */
  agentId: string | null;
}

export type ChatActivityKind = "thinking" | "approval" | "tool" | "writing";

/** What a running send is doing, for the status line. */
export interface ChatActivity {
  activity: ChatActivityKind;
  /** The model-facing tool name for "approval" and "tool". */
  detail?: string;
}
