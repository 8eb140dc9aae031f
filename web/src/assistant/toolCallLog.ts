// The tool calls one attempt at an answer has finished, carried into the next
// attempt when the first one fails, so that nothing the user allowed, no fact
// remembered and no connector's action happens twice.
import { errorText } from "../base";
import type { ChatRequestMessage, ToolArgs, ToolCall, ToolExecutor } from "./chatTypes";

interface FinishedCall {
  name: string;
  args: ToolArgs;
  /** What the model was told: the result, or the failure as "Tool error: …". */
  told: string;
  failure: unknown;
  /** Answered once more from here, to a model that asked for it again. */
  replayed: boolean;
}

export class ToolCallLog {
  private readonly calls: FinishedCall[] = [];

  /** `run`, with every call that ends (with a result or a failure) noted. */
  recording(run: ToolExecutor): ToolExecutor {
    return async (name, args) => {
      try {
        const result = await run(name, args);
        this.calls.push({ name, args, told: result, failure: undefined, replayed: false });
        return result;
      } catch (error) {
        // A stopped answer ends here: it is not carried anywhere.
        if (!(error instanceof DOMException && error.name === "AbortError")) {
          this.calls.push({ name, args, told: `Tool error: ${errorText(error)}`, failure: error, replayed: false });
        }
        throw error;
      }
    };
  }

  /**
   * The turns that tell the next model what was called and what came of it,
   * to follow the history it is sent; none when nothing ran.
   */
  turns(): ChatRequestMessage[] {
    if (this.calls.length === 0) return [];
    const ids = this.calls.map((_, i) => `done-${i + 1}`);
    const toolCalls: ToolCall[] = this.calls.map((call, i) => ({
      id: ids[i],
      type: "function",
      function: { name: call.name, arguments: JSON.stringify(call.args) },
    }));
    return [
      { role: "assistant", content: null, tool_calls: toolCalls },
      ...this.calls.map((call, i): ChatRequestMessage => ({ role: "tool", tool_call_id: ids[i], content: call.told })),
    ];
  }

  /**
   * `run` for the next attempt: a call equal to one that already ended is not
   * run (nor asked for) again, but answered as it was the first time, once.
   */
  replaying(run: ToolExecutor): ToolExecutor {
    return async (name, args) => {
      const key = callKey(name, args);
      const earlier = this.calls.find((call) => !call.replayed && callKey(call.name, call.args) === key);
      if (!earlier) return run(name, args);
      earlier.replayed = true;
      if (earlier.failure !== undefined) throw earlier.failure;
      return earlier.told;
    };
  }
}

/** A call's name and arguments as one text, the arguments' keys in order. */
function callKey(name: string, args: ToolArgs): string {
  return JSON.stringify([name, sortedKeys(args)]);
}

function sortedKeys(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(sortedKeys);
  if (typeof value !== "object" || value === null) return value;
  return Object.fromEntries(
    Object.keys(value)
      .sort()
      .map((key) => [key, sortedKeys((value as Record<string, unknown>)[key])]),
  );
}
