// The road of one prompt: into the active conversation, classified and routed,
// answered by a connected account or the local engine with tools and
// approvals, and left in the conversation with where it ran.
import { activeAgent, filterToolsForAgent } from "../agents";
import type { Deps } from "../config";
import type { MessagesUpdate } from "../conversations";
import type {
  AccountFailure,
  AgentsFile,
  ChatActivity,
  ChatMessage,
  EngineStatus,
  McpToolInfo,
  ProviderAccount,
  ProviderPolicy,
  Route,
  Schedule,
  ToolStep,
} from "../domain";
import type { HostCommands } from "../host";
import { pageEnvironment, systemPrompts, type PromptEnvironment } from "../prompt";
import { makeRunToolStep, settleSteps, type ApprovalWaits, type StepSink } from "./approvals";
import { engineHeaders, streamChatCompletion } from "./chatCompletions";
import type { ChatRequestMessage, ToolDefinition, ToolExecutor } from "./chatTypes";
import { LOCAL_ROUTE, providerRoute } from "./classifier";
import { errorText, fallBackTo, ignoreFailure } from "../base";
import { summariseProviderError } from "./hostedProviders";
import { askHostedAccount, chooseHostedAttempt } from "./hostedAttempt";
import { ToolCallLog } from "./toolCallLog";
import { animationFrame, type FrameScheduler } from "./frames";
import { splitThinking, ThinkingWatch } from "./thinking";
import { builtInTools, connectorToolDefinitions, makeToolExecutor, type ToolHost } from "./tools";
import { boundedToolExecutor } from "./toolResultBound";
import { memoryForHostedAccount } from "./hostedMemory";

export const HISTORY_LENGTH = 12;
export const SCHEDULED_PREFIX = "⏰ Scheduled: ";

/** The prompt a due schedule sends, as if the user had typed it. */
export function scheduledPromptText(schedule: Schedule): string {
  return SCHEDULED_PREFIX + schedule.prompt;
}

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

export interface SendPipelineEnv {
  state(): PipelineState;
  conversation: ConversationAccess;
  host: ToolHost & Pick<HostCommands, "memoryRead" | "schedulesList">;
  deps: Pick<Deps, "fetch" | "now" | "randomUUID" | "setTimeout" | "clearTimeout">;
  /** The activity of the answer this environment runs; each answer has its own. */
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

/** What the root gives the pipeline: each answer adds its own activity. */
export type PipelineRootEnv = Omit<SendPipelineEnv, "activity" | "setActivity">;

/** A conversation whose answer is being written: what it is doing, and since when. */
export interface AnswerState {
  activity: ChatActivity | null;
  startedAt: number;
}

export interface SendPipeline {
  /**
   * Answers one prompt; never fails. Gives whether it was sent: a prompt
   * that finds the engine not ready is dropped, and nothing is shown.
   */
  sendPrompt(text: string): Promise<boolean>;
  /**
   * Leaves a prompt that can no longer be answered in the conversation with
   * `error` as its failed answer, as a failed send would; never fails.
   */
  failPrompt(text: string, error: unknown): Promise<void>;
  /**
   * Ends the answers running in a conversation that is gone: their requests
   * stop and nothing more is written.
   */
  endAnswers(conversationId: string): void;
  /**
   * Stops the answer running in one conversation: its requests and waits
   * end, what arrived stays, marked cut off, and that conversation is free
   * for the next prompt. Answers elsewhere go on.
   */
  stopAnswers(conversationId: string | null): void;
  /**
   * Writes the running answers into the conversation now on screen, when
   * they belong there: one left and opened again shows them as they are now.
   */
  showAnswers(): void;
  /**
   * The answer being written in a conversation, null when there is none:
   * each conversation is busy on its own. The same object until it changes.
   */
  answerIn(conversationId: string | null): AnswerState | null;
  /** Calls `listener` after every change of `answerIn`; returns the unsubscribe. */
  subscribe(listener: () => void): () => void;
}

/** The answer a send that failed ends with. */
export function failureText(error: unknown): string {
  return `Something went wrong: ${errorText(error)}`;
}

/**
 * Makes the pipeline over an environment read afresh at every send, so each
 * prompt sees the root's current engine, agent, accounts and tools.
 */
export function createSendPipeline(getEnv: () => PipelineRootEnv): SendPipeline {
  // Answers run side by side, each in its own conversation (one there while
  // an approval waits in another, a due schedule): busy, activity and Stop
  // belong to the conversation.
  const running = new Set<AnswerWriter>();
  let byConversation = new Map<string, AnswerState>();
  const listeners = new Set<() => void>();

  function changed(): void {
    const next = new Map<string, AnswerState>();
    for (const answer of running) {
      const id = answer.conversationId;
      if (id === null) continue;
      const latest = next.get(id);
      if (!latest || answer.startedAt >= latest.startedAt) next.set(id, answer.state);
    }
    byConversation = next;
    for (const listener of [...listeners]) listener();
  }

  async function run(env: PipelineRootEnv, write: (answer: AnswerWriter) => Promise<void>): Promise<void> {
    const answer = new AnswerWriter(env, changed);
    running.add(answer);
    try {
      // A stopped answer ends now, even while a tool call or request it
      // awaits goes on; whatever that later does is no longer written.
      await Promise.race([write(answer), answer.ended]);
    } finally {
      running.delete(answer);
      answer.finish();
      // Last, once the answer is written: what waits for its conversation may go in now.
      changed();
      env.host.schedulesList().then(env.setSchedules, ignoreFailure("the schedules shown stay until the next read"));
    }
  }

  async function sendPrompt(text: string): Promise<boolean> {
    const env = getEnv();
    const { engine } = env.state();
    if (engine.state !== "ready" || !engine.baseUrl) return false;
    const local: LocalEngine = { baseUrl: engine.baseUrl, headers: engineHeaders(engine) };
    await run(env, (answer) => answerPrompt(answer.env, answer, text, local));
    return true;
  }

  async function failPrompt(text: string, error: unknown): Promise<void> {
    const env = getEnv();
    await run(env, async (answer) => {
      answer.start({ id: env.deps.randomUUID(), role: "user", content: text });
      answer.patch({ pending: false, content: failureText(error) });
    });
  }

  function endAnswers(conversationId: string): void {
    for (const answer of running) if (answer.conversationId === conversationId) answer.end("deleted");
  }

  function stopAnswers(conversationId: string | null): void {
    for (const answer of running) if (answer.conversationId === conversationId) answer.end("stopped");
  }

  function showAnswers(): void {
    for (const answer of running) answer.showAgain();
  }

  function answerIn(conversationId: string | null): AnswerState | null {
    return conversationId === null ? null : (byConversation.get(conversationId) ?? null);
  }

  function subscribe(listener: () => void): () => void {
    listeners.add(listener);
    return () => listeners.delete(listener);
  }

  return { sendPrompt, failPrompt, endAnswers, stopAnswers, showAnswers, answerIn, subscribe };
}

/**
 * Keeps one answer message and writes it by id into the conversation on
 * screen. When another conversation is open by the time the answer ends, the
 * finished answer is written to its stored conversation instead, so it is not
 * left pending there.
 */
class AnswerWriter implements StepSink {
  readonly id: string;
  /** The pipeline's environment as this answer uses it (see `answerEnv`). */
  readonly env: SendPipelineEnv;
  private message: ChatMessage;
  private startedIn: string | null = null;
  /** What the answer is doing and since when, as its conversation shows it. */
  private current: AnswerState;
  private readonly ending = new AbortController();
  /** Resolves when the answer is ended before it is done (`end`). */
  readonly ended: Promise<void>;
  /** Aborts when the answer is ended before it is done (`end`). */
  get endedSignal(): AbortSignal {
    return this.ending.signal;
  }
  /** Set once the answer is written for the last time; nothing changes it after. */
  private finished = false;
  /** Where the attempt in progress runs, for an answer stopped during it. */
  private attemptRoute: Route | undefined;
  /** Text fields streamed since the last frame, read when they are shown. */
  private streamed: (() => Partial<ChatMessage>) | null = null;
  private cancelFrame: (() => void) | null = null;

  constructor(
    private readonly pipelineEnv: PipelineRootEnv,
    /** Told when the answer starts in its conversation or its activity changes. */
    private readonly changed: () => void,
  ) {
    this.id = pipelineEnv.deps.randomUUID();
    this.current = { activity: null, startedAt: pipelineEnv.deps.now() };
    this.message = { id: this.id, role: "assistant", content: "", pending: true };
    this.ended = new Promise((resolve) => this.ending.signal.addEventListener("abort", () => resolve(), { once: true }));
    this.env = this.answerEnv();
  }

  /** The conversation the answer was started in; null before `start`. */
  get conversationId(): string | null {
    return this.startedIn;
  }

  get state(): AnswerState {
    return this.current;
  }

  get startedAt(): number {
    return this.current.startedAt;
  }

  /** True once the answer has been written for the last time. */
  get done(): boolean {
    return this.finished;
  }

  /**
   * Ends the answer before it is done: its requests and approval waits end.
   * Stopped, it keeps what arrived, marked cut off; deleted with its
   * conversation, it is written nowhere.
   */
  end(how: "stopped" | "deleted"): void {
    if (this.finished) return;
    if (how === "stopped") {
      this.finish({ pending: false, cutOff: true, ...(this.attemptRoute ? { route: this.attemptRoute } : {}) });
    } else {
      this.finished = true;
    }
    this.ending.abort(new DOMException(`The answer was ${how}.`, "AbortError"));
  }

  /** Notes where the attempt now starting runs. */
  attempt(route: Route): void {
    this.attemptRoute = route;
  }

  /**
   * Its requests and approval waits end with the answer, and once it is
   * finished nothing it still does (a tool call that returns late) reaches
   * the status line. A tool call waits for approval in the answer's own
   * conversation, on screen or not, until the user decides there.
   */
  private answerEnv(): SendPipelineEnv {
    const env = this.pipelineEnv;
    const ended = this.ending.signal;
    const fetch: typeof env.deps.fetch = (input, init) =>
      env.deps.fetch(input, { ...init, signal: init?.signal ? eitherSignal(init.signal, ended) : ended });
    const approvals: ApprovalWaits = {
      wait: (stepId) => env.approvals.wait(stepId, this.startedIn ?? undefined, ended),
    };
    const whileRunning =
      <A extends unknown[]>(f: (...args: A) => void) =>
      (...args: A) => {
        if (!this.finished) f(...args);
      };
    return {
      ...env,
      deps: { ...env.deps, fetch },
      approvals,
      activity: () => this.current.activity,
      setActivity: whileRunning((activity: ChatActivity | null) => {
        this.current = { ...this.current, activity };
        this.changed();
      }),
      setAccountFailure: whileRunning(env.setAccountFailure),
    };
  }

  /** Writes the answer on screen again, if its conversation is the one there. */
  showAgain(): void {
    if (!this.finished) this.show();
  }

  /** Puts the prompt and the empty answer at the end of the active conversation. */
  start(prompt: ChatMessage): readonly ChatMessage[] {
    const { conversation } = this.env;
    this.startedIn = conversation.ensureActive();
    const earlier = conversation.messages();
    conversation.setMessages((messages) => [...messages, prompt, this.message]);
    this.changed();
    return earlier;
  }

  /**
   * Streamed text: every piece that arrives before the next frame is shown in
   * one update, with the fields `read` gives at that moment.
   */
  stream(read: () => Partial<ChatMessage>): void {
    if (this.finished) return;
    this.streamed = read;
    this.cancelFrame ??= (this.env.frame ?? animationFrame)(() => {
      this.cancelFrame = null;
      this.takeStreamed();
      this.show();
    });
  }

  /** Any other change is shown at once, after the text streamed before it. */
  patch(update: Partial<ChatMessage> | ((message: ChatMessage) => Partial<ChatMessage>)): void {
    if (this.finished) return;
    this.takeStreamed();
    this.message = { ...this.message, ...(typeof update === "function" ? update(this.message) : update) };
    this.show();
  }

  add(step: ToolStep): void {
    this.patch((m) => ({ steps: [...(m.steps ?? []), step] }));
  }

  update(stepId: string, change: Partial<ToolStep>): void {
    this.patch((m) => ({ steps: (m.steps ?? []).map((s) => (s.id === stepId ? { ...s, ...change } : s)) }));
  }

  /**
   * Last: applies `change`, settles open steps and makes sure the finished
   * answer is kept; only the first call does anything.
   */
  finish(change: Partial<ChatMessage> = {}): void {
    if (this.finished) return;
    this.finished = true;
    this.takeStreamed();
    this.message = { ...this.message, ...change };
    if (this.message.steps) this.message = { ...this.message, steps: settleSteps(this.message.steps) };
    if (this.show() || this.startedIn === null) return;
    const { id, message } = this;
    this.env.conversation.updateStored(this.startedIn, (messages) =>
      messages.map((m) => (m.id === id ? message : m)),
    );
  }

  private takeStreamed(): void {
    this.cancelFrame?.();
    this.cancelFrame = null;
    const read = this.streamed;
    this.streamed = null;
    if (read) this.message = { ...this.message, ...read() };
  }

  /** Writes the answer on screen; false when the conversation there lacks it. */
  private show(): boolean {
    return this.env.conversation.replaceMessage(this.message);
  }
}

/** Where the local engine answers, and the headers its requests carry. */
interface LocalEngine {
  baseUrl: string;
  headers: Record<string, string>;
}

/**
 * One prompt's answer: set up once, then asked of a connected account when the
 * classifier picks one, and of the local engine when it does not or fails.
 */
async function answerPrompt(
  env: SendPipelineEnv,
  answer: AnswerWriter,
  text: string,
  local: LocalEngine,
): Promise<void> {
  const { deps } = env;
  const prompt: ChatMessage = { id: deps.randomUUID(), role: "user", content: text };
  const earlier = answer.start(prompt);
  env.setActivity({ activity: "thinking" });

  try {
    const request = await prepareRequest(env, answer, [...earlier, prompt], text);
    const streamed = streamedText(env, answer);
    const localRequest = await askHostedFirst(env, answer, request, streamed);
    if (localRequest) await answerLocally(env, answer, localRequest, streamed.onText, local);
  } catch (err) {
    answer.patch({ pending: false, content: failureText(err) });
  }
}

/** What both attempts ask with. */
interface AnswerRequest {
  /** The prompt's text. */
  text: string;
  /** The latest messages of the conversation, the prompt last. */
  history: { role: ChatMessage["role"]; content: string }[];
  /** What an earlier attempt did with tools, to go on from (see `ToolCallLog`). */
  toolTurns?: ChatRequestMessage[];
  /** The root's records as they were at the send. */
  state: PipelineState;
  tools: ToolDefinition[];
  /** Runs a tool call as a step of the answer, asking for approval where needed. */
  runToolStep: ToolExecutor;
  system: { local: string; hosted: string };
}

/** The set-up: the history sent, the agent's tools and how they run, and the system texts. */
async function prepareRequest(
  env: SendPipelineEnv,
  answer: AnswerWriter,
  conversation: readonly ChatMessage[],
  text: string,
): Promise<AnswerRequest> {
  const { deps } = env;
  const history = conversation
    .slice(-HISTORY_LENGTH)
    .map((m) => ({ role: m.role, content: m.content }));

  const state = env.state();
  const agent = activeAgent(state.agents);
  const tools = filterToolsForAgent(
    [...builtInTools, ...connectorToolDefinitions(state.connectorTools)],
    agent,
  );
  const promptEnv = (env.promptEnvironment ?? pageEnvironment)(deps.now());
  const executor = makeToolExecutor(state.connectorTools, {
    host: env.host,
    signal: answer.endedSignal,
    now: deps.now,
    randomUUID: deps.randomUUID,
    page: { locale: promptEnv.locale, timeZone: promptEnv.timeZone },
  });
  const runToolStep = makeRunToolStep({
    executor: boundedToolExecutor(executor),
    steps: answer,
    setActivity: env.setActivity,
    approvals: env.approvals,
    allowedForConversation: env.allowedForConversation,
    now: deps.now,
    randomUUID: deps.randomUUID,
  });

  const memory = await env.host.memoryRead().catch(fallBackTo("", "an answer without the memory beats no answer"));
  const system = systemPrompts({ env: promptEnv, agent, memory, hostedMemory: memoryForHostedAccount(memory) });
  return { text, history, state, tools, runToolStep, system };
}

/** The streaming state of one answer: the text received so far and when its reasoning ended. */
interface StreamedText {
  /** Takes a piece of text as it arrives. */
  onText(delta: string): void;
  /** Starts afresh for another attempt. */
  restart(): void;
}

function streamedText(env: SendPipelineEnv, answer: AnswerWriter): StreamedText {
  const { deps } = env;
  // Text of every pass of one attempt is one text to the splitter. It is
  // split once per shown frame; each piece only checks whether the
  // reasoning closed and the answer began, at the moment it arrives.
  let received = "";
  let attemptStart = deps.now();
  let reasoningMs: number | undefined;
  let watch = new ThinkingWatch();
  const onText = (delta: string) => {
    received += delta;
    if (watch.add(delta) && reasoningMs === undefined) reasoningMs = deps.now() - attemptStart;
    answer.stream(() => {
      const split = splitThinking(received);
      return { content: split.answer, reasoning: split.reasoning || undefined, reasoningMs };
    });
    if (watch.answering && env.activity()?.activity === "thinking") {
      env.setActivity({ activity: "writing" });
    }
  };
  const restart = () => {
    received = "";
    watch = new ThinkingWatch();
    attemptStart = deps.now();
    reasoningMs = undefined;
  };
  return { onText, restart };
}

/**
 * The hosted attempt: asks the connected account the classifier picks, if any.
 * Gives the request the local engine answers instead (null when the account
 * answered). After a failure it goes on from the tool calls that already ran,
 * whose steps stay, and the answer is emptied and says which account failed and why.
 */
async function askHostedFirst(
  env: SendPipelineEnv,
  answer: AnswerWriter,
  request: AnswerRequest,
  streamed: StreamedText,
): Promise<AnswerRequest | null> {
  const { history, state } = request;
  const hosted = chooseHostedAttempt({ prompt: request.text, history, accounts: state.accounts, policy: state.policy });
  if (!hosted) return request;
  const messages: ChatRequestMessage[] = [{ role: "system", content: request.system.hosted }, ...history];
  const toolCalls = new ToolCallLog();
  answer.attempt(providerRoute(hosted.account.provider));
  try {
    const attemptEnv = { fetch: env.deps.fetch, clock: env.deps, baseUrls: env.providerBaseUrls };
    await askHostedAccount(attemptEnv, hosted, messages, request.tools, toolCalls.recording(request.runToolStep), streamed.onText);
    answer.patch({ pending: false, route: providerRoute(hosted.account.provider) });
    env.setAccountFailure(null);
    return null;
  } catch (err) {
    // Stopped: the account did not fail, and nothing more is asked.
    if (answer.done) throw err;
    (env.logError ?? defaultLogError)("provider request failed", err);
    streamed.restart();
    env.setActivity({ activity: "thinking" });
    // The answer says which account failed and why, rather than falling back unseen.
    const { provider, connectedAt } = hosted.account;
    const failure = { provider, error: summariseProviderError(err) };
    env.setAccountFailure({ ...failure, connectedAt });
    answer.patch({ content: "", reasoning: undefined, reasoningMs: undefined, hostedFailure: failure });
    return { ...request, toolTurns: toolCalls.turns(), runToolStep: toolCalls.replaying(request.runToolStep) };
  }
}

/** The fallback: the local engine answers, with the same history and tools. */
async function answerLocally(
  env: SendPipelineEnv,
  answer: AnswerWriter,
  request: AnswerRequest,
  onText: (delta: string) => void,
  local: LocalEngine,
): Promise<void> {
  const messages: ChatRequestMessage[] = [
    { role: "system", content: request.system.local },
    ...request.history,
    ...(request.toolTurns ?? []),
  ];
  answer.attempt(LOCAL_ROUTE);
  let cutOff = false;
  for await (const event of streamChatCompletion(local.baseUrl, messages, request.tools, request.runToolStep, {
    fetch: env.deps.fetch,
    headers: local.headers,
  })) {
    if (event.type === "text") onText(event.delta);
    else if (event.type === "cut-off") cutOff = true;
  }
  // What arrived stays, marked as unfinished rather than shown as the whole answer.
  answer.patch({ pending: false, route: LOCAL_ROUTE, ...(cutOff ? { cutOff: true } : {}) });
}

/** A signal that aborts when either of two does. */
function eitherSignal(a: AbortSignal, b: AbortSignal): AbortSignal {
  const both = new AbortController();
  const abort = (signal: AbortSignal) => () => both.abort(signal.reason);
  if (a.aborted) both.abort(a.reason);
  else if (b.aborted) both.abort(b.reason);
  else {
    a.addEventListener("abort", abort(a), { once: true });
    b.addEventListener("abort", abort(b), { once: true });
  }
  return both.signal;
}

function defaultLogError(message: string, error: unknown): void {
  console.error(message, error);
}
