// The two attempts at an answer: the connected account the classifier picks,
// then the local engine when there is none or it fails.
import type { ChatMessage } from "../domain";
import type { AnswerWriter } from "./answerWriter";
import { streamChatCompletion } from "./chatCompletions";
import type { ChatRequestMessage, ToolDefinition, ToolExecutor } from "./chatTypes";
import { LOCAL_ROUTE, providerRoute } from "./classifier";
import { askHostedAccount, chooseHostedAttempt } from "./hostedAttempt";
import { summariseProviderError } from "./hostedProviders";
import type { AnswerServices, PipelineState } from "./pipelineServices";
import { ToolCallLog } from "./toolCallLog";

/** Where the local engine answers, and the headers its requests carry. */
export interface LocalEngine {
  baseUrl: string;
  headers: Record<string, string>;
}

/** What both attempts ask with. */
export interface AnswerRequest {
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

/** The streaming state of one answer: the text received so far and when its reasoning ended. */
export interface StreamedText {
  /** Takes a piece of text as it arrives. */
  onText(delta: string): void;
  /** Starts afresh for another attempt. */
  restart(): void;
}

/**
 * The hosted attempt: asks the connected account the classifier picks, if any.
 * Gives the request the local engine answers instead (null when the account
 * answered). After a failure it goes on from the tool calls that already ran,
 * whose steps stay, and the answer is emptied and says which account failed and why.
 */
export async function askHostedFirst(
  services: AnswerServices,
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
    const attemptServices = { fetch: services.deps.fetch, clock: services.deps, baseUrls: services.providerBaseUrls };
    await askHostedAccount(attemptServices, hosted, messages, request.tools, toolCalls.recording(request.runToolStep), streamed.onText);
    answer.patch({ pending: false, route: providerRoute(hosted.account.provider) });
    services.setAccountFailure(null);
    return null;
  } catch (err) {
    // Stopped: the account did not fail, and nothing more is asked.
    if (answer.done) throw err;
    (services.logError ?? defaultLogError)("provider request failed", err);
    streamed.restart();
    services.setActivity({ activity: "thinking" });
    // The answer says which account failed and why, rather than falling back unseen.
    const { provider, connectedAt } = hosted.account;
    const failure = { provider, error: summariseProviderError(err) };
    services.setAccountFailure({ ...failure, connectedAt });
    answer.patch({ content: "", reasoning: undefined, reasoningMs: undefined, hostedFailure: failure });
    return { ...request, toolTurns: toolCalls.turns(), runToolStep: toolCalls.replaying(request.runToolStep) };
  }
}

/** The fallback: the local engine answers, with the same history and tools. */
export async function answerLocally(
  services: AnswerServices,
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
    fetch: services.deps.fetch,
    headers: local.headers,
  })) {
    if (event.type === "text") onText(event.delta);
    else if (event.type === "cut-off") cutOff = true;
  }
  // What arrived stays, marked as unfinished rather than shown as the whole answer.
  answer.patch({ pending: false, route: LOCAL_ROUTE, ...(cutOff ? { cutOff: true } : {}) });
}


function defaultLogError(message: string, error: unknown): void {
  console.error(message, error);
}
