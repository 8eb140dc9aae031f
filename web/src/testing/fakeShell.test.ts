import { describe, expect, it } from "vitest";
import { FakeShell } from "./fakeShell";
import { MemoryHost } from "./memoryHost.mjs";

/** What a call settles to: its value, or the text it was refused with. */
async function outcome(call: Promise<unknown>): Promise<unknown> {
  return call.then(
    (value) => ({ value }),
    (error: unknown) => ({ error }),
  );
}

describe("FakeShell", () => {
  it("refuses what it has no answer for as the host does", async () => {
    const cases: [string, unknown][] = [
      ["plugin:shell|open", { error: "plugin:shell|open not allowed" }],
      ["plugin:fs|read_text_file", { error: "plugin:fs|read_text_file not allowed" }],
      ["get_setting", { error: "Command get_setting not found" }],
      // A real command the test gave no handler: refused, never a silent null.
      ["get_settings", { error: "Command get_settings not found" }],
      ["plugin:event|unlisten", { value: null }],
    ];
    const fake = new FakeShell();
    for (const [cmd, expected] of cases) {
      expect(await outcome(fake.shell.invoke(cmd, {})), cmd).toEqual(expected);
    }
    // The in-memory host refuses the shell's operations with the same texts.
    const host = new MemoryHost();
    for (const [cmd, expected] of cases.filter(([cmd]) => cmd.startsWith("plugin:") || cmd === "get_setting")) {
      expect(await outcome(host.invoke(cmd, {})), cmd).toEqual(expected);
    }
  });
});
