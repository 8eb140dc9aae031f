// What the send pipeline is handed, and what it reads at the moment of sending.
import type { Deps } from "../config";
import type { MessagesUpdate } from "../conversations";
import type { AccountFailure, AgentsFile, ChatActivity, ChatMessage, EngineStatus, McpToolInfo, ProviderAccount, ProviderPolicy, Schedule } from "../domain";
import type { HostCommands } from "../host";
import type { PromptEnvironment } from "../prompt";
import type { ApprovalWaits } from "./approvals";
import type { FrameScheduler } from "./frames";
import type { ToolHost } from "./tools";

/** What the pipeline reads from the root at the moment of sending. */
export interface PipelineState {
  engine: EngineStatus;
  accounts: readonly ProviderAccount[];
  policy: ProviderPolicy | null;
  agents: AgentsFile;
  connectorTools: readonly McpToolInfo[];
}

/** The active conversation, as the pipeline reads and changes it. */
export interface ConversationAccess {
  /** The active conversation's messages as they are now (not as last rendered). */
  messages(): readonly ChatMessage[];
  /** Applied at once; an update that returns the same array changes nothing. */
  setMessages(update: MessagesUpdate): void;
  /**
   * Puts a message in place of the one of the same id, without copying the
   * list; false when the conversation on screen has none.
   */
  replaceMessage(message: ChatMessage): boolean;
  ensureActive(): string;
  /** Changes the stored messages of a conversation that is not on screen. */
  updateStored(conversationId: string, update: (messages: ChatMessage[]) => ChatMessage[]): void;
}

/** The services one answer is handed: the root's, with the answer's own activity and ending. */
export interface AnswerServices {
  state(): PipelineState;
  conversation: ConversationAccess;
  host: ToolHost & Pick<HostCommands, "memoryRead" | "schedulesList">;
  deps: Pick<Deps, "fetch" | "now" | "randomUUID" | "setTimeout" | "clearTimeout">;
  /** The activity of the answer these services run; each answer has its own. */
  activity(): ChatActivity | null;
  setActivity(activity: ChatActivity | null): void;
  setSchedules(schedules: Schedule[]): void;
  /** Told when a connected account fails (null once one answers), for the status line. */
  setAccountFailure(failure: AccountFailure | null): void;
  approvals: ApprovalWaits;
  /** Tool names allowed for the rest of the conversation; the root empties it. */
  allowedForConversation: Set<string>;
  /** Clock, zone and locale for the system text (default: the page's own). */
  promptEnvironment?(now: number): PromptEnvironment;
  /** Base addresses of the hosted providers (default: the build's). */
  providerBaseUrls?: { anthropic?: string; openai?: string };
  /** Where a failed hosted attempt is reported (default: the console). */
  logError?(message: string, error: unknown): void;
  /** When streamed text is shown (default: at the page's next animation frame). */
  frame?: FrameScheduler;
}

/** The services the root hands the pipeline: each answer adds its own activity. */
export type PipelineServices = Omit<AnswerServices, "activity" | "setActivity">;

/** A conversation whose answer is being written: what it is doing, and since when. */
export interface AnswerState {
  activity: ChatActivity | null;
  startedAt: number;
}
