import { describe, expect, it } from "vitest";
import { boundedToolExecutor, boundToolResult, TOOL_RESULT_LIMIT } from "./toolResultBound";

const note = (kept: string, total: string, left: string) =>
  `\n\n[Only the first ${kept} of ${total} characters of this result are kept; ${left} were left out.]`;

describe("boundToolResult", () => {
  it.each<[string, string, string]>([
    ["empty", "", ""],
    ["at the limit", "a".repeat(TOOL_RESULT_LIMIT), "a".repeat(TOOL_RESULT_LIMIT)],
    ["one over", "a".repeat(TOOL_RESULT_LIMIT) + "b", "a".repeat(TOOL_RESULT_LIMIT) + note("6,000", "6,001", "1")],
    [
      "megabytes",
      "x".repeat(2_000_000),
      "x".repeat(TOOL_RESULT_LIMIT) + note("6,000", "2,000,000", "1,994,000"),
    ],
    [
      "a pair of UTF-16 units across the limit",
      "a".repeat(TOOL_RESULT_LIMIT - 1) + "🙂" + "b",
      "a".repeat(TOOL_RESULT_LIMIT - 1) + note("5,999", "6,002", "3"),
    ],
  ])("%s", (_, text, expected) => {
    expect(boundToolResult(text)).toBe(expected);
  });
});

describe("boundedToolExecutor", () => {
  it("bounds results and long failure texts, and passes short failures on as thrown", async () => {
    const abort = new DOMException("The answer was stopped.", "AbortError");
    const run = boundedToolExecutor(async (name) => {
      if (name === "big") return "r".repeat(10_000);
      if (name === "stopped") throw abort;
      throw "e".repeat(10_000);
    });
    expect(await run("big", {})).toBe("r".repeat(TOOL_RESULT_LIMIT) + note("6,000", "10,000", "4,000"));
    await expect(run("stopped", {})).rejects.toBe(abort);
    await expect(run("failing", {})).rejects.toThrow("e".repeat(TOOL_RESULT_LIMIT) + note("6,000", "10,000", "4,000"));
  });
});
