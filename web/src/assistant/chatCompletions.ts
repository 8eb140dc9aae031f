// Streaming chat-completions client with the tool loop, for the local engine
// and for OpenAI.
import type {
  ChatRequestMessage,
  FetchFn,
  StreamEvent,
  ToolArgs,
  ToolCall,
  ToolDefinition,
  ToolExecutor,
} from "./chatTypes";
import { errorText, fallBackTo } from "../base";
import type { EngineStatus } from "../domain";
import { ANSWER_SILENCE_LIMIT_MS, readEventData, type StreamEnding } from "./eventStream";

/** The headers of a request to the local engine: the key it was started with, as a bearer token. */
export function engineHeaders(status: Pick<EngineStatus, "apiKey">): Record<string, string> {
  return status.apiKey ? { authorization: `Bearer ${status.apiKey}` } : {};
}

export const MAX_REQUESTS = 6;
export const TOO_MANY_TOOL_CALLS = "\n\n(Stopped: too many tool calls in a row.)";
const LOCAL_MAX_TOKENS = 1024;
const MODEL_MAX_COMPLETION_TOKENS = 2048;

export interface ChatRequestOptions {
  /** Full URL replacing `<baseUrl>/v1/chat/completions`. */
  endpoint?: string;
  /** Extra headers, set after the content type so they may override it. */
  headers?: Record<string, string>;
  /** Model id; the local engine is sent none. */
  model?: string;
  fetch?: FetchFn;
  signal?: AbortSignal;
  /** How long a reply may stay silent after its first piece (default `ANSWER_SILENCE_LIMIT_MS`). */
  silenceLimitMs?: number;
}

interface Slot {
  id: string;
  name: string;
  arguments: string;
}

interface PassResult {
  text: string;
  finishReason: string | null;
  slots: Map<unknown, Slot>;
  ending: StreamEnding;
}

function defaultFetch(): FetchFn {
  return (input, init) => globalThis.fetch(input, init);
}

export function requestBody(
  messages: readonly ChatRequestMessage[],
  tools: readonly ToolDefinition[],
  model: string | undefined,
): string {
  const limits = model
    ? { model, max_completion_tokens: MODEL_MAX_COMPLETION_TOKENS }
    : { max_tokens: LOCAL_MAX_TOKENS };
  return JSON.stringify({
    messages,
    stream: true,
    ...limits,
    ...(tools.length > 0 ? { tools } : {}),
  });
}

async function postChat(
  url: string,
  body: string,
  options: ChatRequestOptions,
): Promise<ReadableStream<Uint8Array>> {
  const headers = new Headers({ "content-type": "application/json" });
  for (const [name, value] of Object.entries(options.headers ?? {})) headers.set(name, value);
  const fetchFn = options.fetch ?? defaultFetch();
  const response = await fetchFn(url, { method: "POST", headers, body, signal: options.signal });
  if (!response.ok || !response.body) {
    const text = await response.text().catch(fallBackTo("", "the status alone says what failed"));
    throw new Error(contextTooSmallText(text) ?? `engine error: ${response.status} ${text}`);
  }
  return response.body;
}

/**
 * llama-server's refusal of a request longer than the context it was given, in
 * words with a next step: with a model whose own context is small, no question
 * fits beside Veska's instructions and tools.
 */
function contextTooSmallText(body: string): string | null {
  const error = asObject(asObject(parsedOrNull(body))?.error);
  if (error?.type !== "exceed_context_size_error") return null;
  const needed = typeof error.n_prompt_tokens === "number" ? error.n_prompt_tokens : null;
  const context = typeof error.n_ctx === "number" ? error.n_ctx : null;
  const sizes = needed !== null && context !== null ? ` (it holds ${context} tokens; this request needs ${needed})` : "";
  return (
    `This model's context is too small for Veska${sizes}. ` +
    "Start a new conversation if this one has grown long; if even a new one fails, put a model with a larger context in place of this one."
  );
}

function parsedOrNull(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch (failure) {
    return fallBackTo(null, "a reply that is no JSON is shown as it came")(failure);
  }
}

function asObject(value: unknown): Record<string, unknown> | null {
  return typeof value === "object" && value !== null && !Array.isArray(value)
    ? (value as Record<string, unknown>)
    : null;
}

function nonEmptyString(value: unknown): string | null {
  return typeof value === "string" && value !== "" ? value : null;
}

async function* readPass(
  body: ReadableStream<Uint8Array>,
  result: PassResult,
  silenceLimitMs: number,
): AsyncGenerator<StreamEvent> {
  for await (const { value } of readEventData(body, result.ending, silenceLimitMs)) {
    const choices = asObject(value)?.choices;
    const choice = Array.isArray(choices) ? asObject(choices[0]) : null;
    if (!choice) continue;
    const finish = nonEmptyString(choice.finish_reason);
    if (finish) result.finishReason = finish;
    const delta = asObject(choice.delta) ?? {};
    const content = nonEmptyString(delta.content);
    if (content) {
      result.text += content;
      yield { type: "text", delta: content };
    }
    if (!Array.isArray(delta.tool_calls)) continue;
    for (const raw of delta.tool_calls) {
      const piece = asObject(raw);
      if (!piece) continue;
      const index = piece.index ?? 0;
      // A piece without a usable place in the list of calls cannot be joined to one.
      if (!Number.isSafeInteger(index) || (index as number) < 0) continue;
      let slot = result.slots.get(index);
      if (!slot) {
        slot = { id: "", name: "", arguments: "" };
        result.slots.set(index, slot);
      }
      const id = nonEmptyString(piece.id);
      if (id) slot.id = id;
      const fn = asObject(piece.function);
      slot.name += nonEmptyString(fn?.name) ?? "";
      slot.arguments += nonEmptyString(fn?.arguments) ?? "";
    }
  }
}

/** Slots in index order; indexes must run 0, 1, 2... without a gap. */
function orderedSlots(slots: Map<unknown, Slot>): Slot[] {
  const ordered: Slot[] = [];
  for (let i = 0; i < slots.size; i++) {
    const slot = slots.get(i);
    if (!slot) throw new Error(`engine error: tool call ${i} is missing from the reply`);
    ordered.push(slot);
  }
  return ordered;
}

function parseArguments(text: string): ToolArgs {
  if (text === "") return {};
  const parsed: unknown = JSON.parse(text);
  if (parsed === null) return {};
  const obj = asObject(parsed);
  if (!obj) throw new Error("tool arguments must be a JSON object");
  return obj;
}

/**
 * Streams one answer. Tool calls are run through `executor` one after
 * another and the model is asked again, for at most six requests in all.
 */
export async function* streamChatCompletion(
  baseUrl: string,
  input: readonly ChatRequestMessage[],
  tools: readonly ToolDefinition[],
  executor: ToolExecutor,
  options: ChatRequestOptions = {},
): AsyncGenerator<StreamEvent> {
  const url = options.endpoint ?? `${baseUrl}/v1/chat/completions`;
  const messages: ChatRequestMessage[] = [...input];
  for (let request = 1; ; request++) {
    const body = await postChat(url, requestBody(messages, tools, options.model), options);
    const pass: PassResult = { text: "", finishReason: null, slots: new Map(), ending: { done: false } };
    yield* readPass(body, pass, options.silenceLimitMs ?? ANSWER_SILENCE_LIMIT_MS);
    // A reply that broke off (silent, or its connection failed) has neither, like one whose sender died.
    if (pass.finishReason === null && !pass.ending.done) {
      yield { type: "cut-off" };
      return;
    }
    if (pass.finishReason !== "tool_calls" || pass.slots.size === 0) return;

    const slots = orderedSlots(pass.slots);
    const toolCalls: ToolCall[] = slots.map((s) => ({
      id: s.id,
      type: "function",
      function: { name: s.name, arguments: s.arguments },
    }));
    messages.push({ role: "assistant", content: pass.text || null, tool_calls: toolCalls });
    for (const slot of slots) {
      yield { type: "tool", name: slot.name };
      let result: string;
      try {
        result = await executor(slot.name, parseArguments(slot.arguments));
      } catch (err) {
        result = `Tool error: ${errorText(err)}`;
      }
      messages.push({ role: "tool", tool_call_id: slot.id, content: result });
    }
    if (request >= MAX_REQUESTS) {
      yield { type: "text", delta: TOO_MANY_TOOL_CALLS };
      return;
    }
  }
}
