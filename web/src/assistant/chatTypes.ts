// Wire shapes of the OpenAI-compatible chat-completions API, as the page sends
// them to the local engine and to OpenAI.

export interface ToolCall {
  id: string;
  type: "function";
  function: { name: string; arguments: string };
}

export type ChatRequestMessage =
  | { role: "system" | "user"; content: string }
  | { role: "assistant"; content: string | null; tool_calls?: ToolCall[] }
  | { role: "tool"; tool_call_id: string; content: string };

export type { ToolDefinition } from "../domain";

export type ToolArgs = Record<string, unknown>;

/** Runs one tool call; resolves with the result text or fails. */
export type ToolExecutor = (name: string, args: ToolArgs) => Promise<string>;

/**
 * "cut-off" comes last when the reply ended with neither a finish reason nor
 * "[DONE]": the sender stopped (an engine that crashed) or went silent before
 * the answer was done.
 */
export type StreamEvent = { type: "text"; delta: string } | { type: "tool"; name: string } | { type: "cut-off" };

export type FetchFn = (input: string, init: RequestInit) => Promise<Response>;
