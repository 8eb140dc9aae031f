// How much of one tool's answer is kept in the conversation and sent to the
// model. A connector can answer with megabytes; the whole of it would not fit
// the local engine's context and would crowd every other conversation out of
// the page's storage.
import { errorText } from "../base";
import type { ToolExecutor } from "./chatTypes";

/**
 * 6,000 characters are about 1,500 tokens (`estimateTokens`): with the system
 * text, the tool definitions, the history and the 1,024 tokens of the reply,
 * an answer that reads a few such results still fits the local engine's
 * 8,192-token context, and a conversation of them stays small beside the
 * others in storage.
 */
export const TOOL_RESULT_LIMIT = 6000;

const count = (n: number) => n.toLocaleString("en");

/**
 * The text as kept and sent: whole up to the limit, else its start and a note
 * of how much was left out. A character made of two UTF-16 units is never cut
 * in half.
 */
export function boundToolResult(text: string): string {
  if (text.length <= TOOL_RESULT_LIMIT) return text;
  let kept = TOOL_RESULT_LIMIT;
  const last = text.charCodeAt(kept - 1);
  if (last >= 0xd800 && last <= 0xdbff) kept -= 1;
  return (
    `${text.slice(0, kept)}\n\n[Only the first ${count(kept)} of ${count(text.length)} characters ` +
    `of this result are kept; ${count(text.length - kept)} were left out.]`
  );
}

/** Runs `executor` with its results, and the texts of its failures, bounded. */
export function boundedToolExecutor(executor: ToolExecutor): ToolExecutor {
  return async (name, args) => {
    let result: string;
    try {
      result = await executor(name, args);
    } catch (err) {
      const text = errorText(err);
      const bounded = boundToolResult(text);
      // A short failure (a stop, a refusal) goes on as it was thrown.
      throw bounded === text ? err : new Error(bounded);
    }
    return boundToolResult(result);
  };
}
