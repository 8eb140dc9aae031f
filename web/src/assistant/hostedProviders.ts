// Hosted model providers: Anthropic Messages (streamed, without tools) and
// OpenAI chat completions (streamed, with the same tool loop as the engine).
import type {
  ChatRequestMessage,
  FetchFn,
  StreamEvent,
  ToolDefinition,
  ToolExecutor,
} from "./chatTypes";
import { streamChatCompletion } from "./chatCompletions";
import { errorText, fallBackTo } from "../base";
import { ANSWER_SILENCE_LIMIT_MS, readEventData, type StreamEnding } from "./eventStream";
import { endpoints } from "../config";
import type { ProviderCredential } from "../domain";

export const ANTHROPIC_MODEL = "claude-sonnet-5";
export const ANTHROPIC_MAX_TOKENS = 8192;
export const OPENAI_MODEL = "gpt-5.2-mini";

export interface ProviderOptions {
  /** The provider's API base address (default: the build's); paths are appended. */
  baseUrl?: string;
  fetch?: FetchFn;
  signal?: AbortSignal;
  /** How long a reply may stay silent after its first piece (default `ANSWER_SILENCE_LIMIT_MS`). */
  silenceLimitMs?: number;
}

function anthropicHeaders(credential: ProviderCredential): Record<string, string> {
  const auth: Record<string, string> =
    credential.kind === "subscription-token"
      ? { authorization: `Bearer ${credential.value}`, "anthropic-beta": "oauth-2025-04-20" }
      : { "x-api-key": credential.value };
  return {
    "content-type": "application/json",
    ...auth,
    "anthropic-version": "2023-06-01",
    "anthropic-dangerous-direct-browser-access": "true",
  };
}

function anthropicBody(messages: readonly ChatRequestMessage[]): string {
  const system = messages
    .filter((m) => m.role === "system")
    .map((m) => String(m.content))
    .join("\n");
  const turns = messages
    .filter((m) => m.role === "user" || m.role === "assistant")
    .map((m) => ({ role: m.role, content: m.content }));
  return JSON.stringify({
    model: ANTHROPIC_MODEL,
    max_tokens: ANTHROPIC_MAX_TOKENS,
    stream: true,
    ...(system !== "" ? { system } : {}),
    messages: turns,
  });
}

export async function streamAnthropicMessages(
  credential: ProviderCredential,
  messages: readonly ChatRequestMessage[],
  onText: (text: string) => void,
  options: ProviderOptions = {},
): Promise<void> {
  const fetchFn: FetchFn = options.fetch ?? ((input, init) => globalThis.fetch(input, init));
  const response = await fetchFn(`${options.baseUrl ?? endpoints.anthropic}/v1/messages`, {
    method: "POST",
    headers: anthropicHeaders(credential),
    body: anthropicBody(messages),
    signal: options.signal,
  });
  if (!response.ok || !response.body) {
    const text = await response.text().catch(fallBackTo("", "the status alone says what failed"));
    throw new Error(
      `anthropic error: ${response.status} ${response.statusText} ${text}`.trim(),
    );
  }
  const ending: StreamEnding = { done: false };
  for await (const { text, value } of readEventData(response.body, ending, options.silenceLimitMs ?? ANSWER_SILENCE_LIMIT_MS)) {
    const event = value as {
      type?: unknown;
      error?: { message?: unknown };
      delta?: { type?: unknown; text?: unknown };
    } | null;
    if (typeof event !== "object" || event === null) continue;
    if (event.type === "error") {
      const message = event.error?.message;
      throw new Error(`anthropic error: ${typeof message === "string" ? message : text}`);
    }
    if (
      event.type === "content_block_delta" &&
      event.delta?.type === "text_delta" &&
      typeof event.delta.text === "string" &&
      event.delta.text !== ""
    ) {
      onText(event.delta.text);
    }
  }
  if (ending.brokenOff) throw new Error("the answer was cut off");
}

export function streamOpenAIChat(
  credential: ProviderCredential,
  messages: readonly ChatRequestMessage[],
  tools: readonly ToolDefinition[],
  executor: ToolExecutor,
  options: ProviderOptions = {},
): AsyncGenerator<StreamEvent> {
  return streamChatCompletion("", messages, tools, executor, {
    endpoint: `${options.baseUrl ?? endpoints.openai}/v1/chat/completions`,
    // A bearer token whatever the credential's kind.
    headers: { authorization: `Bearer ${credential.value}` },
    model: OPENAI_MODEL,
    fetch: options.fetch,
    signal: options.signal,
    silenceLimitMs: options.silenceLimitMs,
  });
}

const SUMMARY_LENGTH = 80;
const ERROR_PREFIXES = ["anthropic error: ", "engine error: "];

/** The message a provider's JSON error body carries, if it is one. */
function bodyMessage(text: string): string | null {
  const start = text.indexOf("{");
  if (start === -1) return null;
  try {
    const body = JSON.parse(text.slice(start)) as { error?: { message?: unknown } | string; message?: unknown };
    const message = typeof body.error === "object" ? body.error?.message : (body.error ?? body.message);
    return typeof message === "string" && message.trim() !== "" ? message.trim() : null;
  } catch (failure) {
    return fallBackTo(null, "a body that is no JSON names no message; the status speaks alone")(failure);
  }
}

/**
 * A hosted request's failure in a few words, for the user: the status and the
 * provider's own message ("401: invalid x-api-key"), or that it could not be reached.
 */
export function summariseProviderError(error: unknown): string {
  // fetch fails with a TypeError when no answer came at all.
  if (error instanceof TypeError) return "could not be reached";
  let text = errorText(error).trim();
  const prefix = ERROR_PREFIXES.find((p) => text.startsWith(p));
  if (prefix) text = text.slice(prefix.length);
  const status = /^(\d{3})\b\s*(.*)$/s.exec(text);
  if (status) {
    const message = bodyMessage(status[2]);
    text = message !== null ? `${status[1]}: ${message}` : `${status[1]} ${status[2].split("{")[0]}`.trim();
  }
  text = text.replace(/\s+/g, " ");
  return text.length > SUMMARY_LENGTH ? `${text.slice(0, SUMMARY_LENGTH - 1)}…` : text || "failed";
}
