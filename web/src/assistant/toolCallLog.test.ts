import { describe, expect, it } from "vitest";
import type { ToolArgs } from "./chatTypes";
import { ToolCallLog } from "./toolCallLog";

/** A tool that counts its runs and answers with them, or fails for the name "broken". */
function countingTool() {
  const runs: [string, ToolArgs][] = [];
  const run = async (name: string, args: ToolArgs) => {
    runs.push([name, args]);
    if (name === "broken") throw new Error("disk full");
    if (name === "stopped") throw new DOMException("The answer was stopped.", "AbortError");
    return `${name} ran (${runs.length})`;
  };
  return { runs, run };
}

describe("the tool calls carried from a failed attempt", () => {
  it("tell the next model each call and its outcome, after the history", async () => {
    const tool = countingTool();
    const log = new ToolCallLog();
    const recording = log.recording(tool.run);
    await recording("remember", { fact: "tea" });
    await expect(recording("broken", {})).rejects.toThrow("disk full");
    await expect(recording("stopped", {})).rejects.toThrow("stopped");
    expect(log.turns()).toEqual([
      {
        role: "assistant",
        content: null,
        tool_calls: [
          { id: "done-1", type: "function", function: { name: "remember", arguments: '{"fact":"tea"}' } },
          { id: "done-2", type: "function", function: { name: "broken", arguments: "{}" } },
        ],
      },
      { role: "tool", tool_call_id: "done-1", content: "remember ran (1)" },
      { role: "tool", tool_call_id: "done-2", content: "Tool error: disk full" },
    ]);
    expect(new ToolCallLog().turns()).toEqual([]);
  });

  it("answer a repeated call as it was, once, and run every other call", async () => {
    const tool = countingTool();
    const log = new ToolCallLog();
    await log.recording(tool.run)("remember", { fact: "tea", tags: { a: 1, b: 2 } });
    await expect(log.recording(tool.run)("broken", {})).rejects.toThrow("disk full");
    const next = log.replaying(tool.run);
    // Equal arguments in another key order are the same call.
    await expect(next("remember", { tags: { b: 2, a: 1 }, fact: "tea" })).resolves.toBe("remember ran (1)");
    await expect(next("broken", {})).rejects.toThrow("disk full");
    expect(tool.runs).toHaveLength(2);
    await expect(next("remember", { fact: "coffee" })).resolves.toBe("remember ran (3)");
    await expect(next("remember", { fact: "tea", tags: { a: 1, b: 2 } })).resolves.toBe("remember ran (4)");
  });
});
