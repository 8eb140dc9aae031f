import { beforeEach, describe, expect, it } from "vitest";
import type { McpToolInfo } from "../domain";
import {
  approvalNote,
  builtInTools,
  connectorToolDefinitions,
  makeToolExecutor,
  needsApproval,
  toolStepLabel,
  type ToolServices,
} from "./tools";
import { FakeToolHost } from "../testing/fakeHost";

const NOW = Date.UTC(2026, 11, 17, 4, 9, 40); // Thursday

describe("builtInTools", () => {
  it("offers the six tools in order with their parameters", () => {
    expect(builtInTools.map((t) => t.function.name)).toEqual([
      "calculate",
      "get_datetime",
      "remember",
      "schedule_task",
      "list_scheduled_tasks",
      "cancel_scheduled_task",
    ]);
    const byName = Object.fromEntries(builtInTools.map((t) => [t.function.name, t.function]));
    expect(byName.get_datetime.parameters).toEqual({
      type: "object",
      properties: {
        timezone: { type: "string", description: "IANA timezone name. Defaults to the user's timezone." },
      },
    });
    expect(byName.list_scheduled_tasks.parameters).toEqual({ type: "object", properties: {} });
    expect(Object.keys(byName.schedule_task.parameters.properties as object)).toEqual([
      "prompt",
      "inMinutes",
      "atIso",
      "everyMinutes",
    ]);
    expect(byName.schedule_task.parameters.required).toEqual(["prompt"]);
    expect(byName.schedule_task.description).toBe(
      'Schedule Veska to do something later or repeatedly, e.g. "remind me in 20 minutes to stretch". Provide exactly one of inMinutes, atIso, or everyMinutes.',
    );
  });
});

describe("connectorToolDefinitions", () => {
  it("names tools by connector and falls back for missing schema and description", () => {
    const listed: McpToolInfo[] = [
      { server: "fs", name: "read_file", description: "Read a file", inputSchema: { type: "object", properties: { path: { type: "string" } } } },
      { server: "mem", name: "search", description: null, inputSchema: null },
      { server: "bad", name: null, description: "no name", inputSchema: null },
    ];
    expect(connectorToolDefinitions(listed)).toEqual([
      {
        type: "function",
        function: {
          name: "fs__read_file",
          description: "[fs] Read a file",
          parameters: { type: "object", properties: { path: { type: "string" } } },
        },
      },
      { type: "function", function: { name: "mem__search", description: "[mem] search", parameters: { type: "object", properties: {} } } },
    ]);
  });
});

describe("needsApproval", () => {
  it.each([
    ["calculate", false],
    ["get_datetime", false],
    ["list_scheduled_tasks", false],
    ["remember", true],
    ["schedule_task", true],
    ["cancel_scheduled_task", true],
    ["fs__write_file", true],
    ["mystery", true],
  ])("%s: %s", (name, asks) => {
    expect(needsApproval(name)).toBe(asks);
  });
});

describe("toolStepLabel", () => {
  const long = "x".repeat(81);
  it.each([
    ["calculate", { expression: "2+2" }, "2+2"],
    ["get_datetime", {}, "your timezone"],
    ["get_datetime", { timezone: "Asia/Tokyo" }, "Asia/Tokyo"],
    ["remember", { fact: "Likes tea" }, "Likes tea"],
    ["schedule_task", { prompt: "stretch", inMinutes: 20 }, "stretch"],
    ["list_scheduled_tasks", {}, "All scheduled tasks"],
    ["cancel_scheduled_task", { id: "abc" }, "abc"],
    ["calculate", {}, ""],
    ["fs__read_file", { path: "/tmp/a.txt" }, "/tmp/a.txt"],
    ["fs__read_file", { path: "x".repeat(80) }, "x".repeat(80)],
    ["fs__write_file", { content: long }, `content: ${"x".repeat(80)}…`],
    ["fs__search", { opts: { deep: true }, blank: "  ", limit: 5, q: "later" }, "limit: 5"],
    ["fs__search", { recursive: false }, "recursive: false"],
    ["fs__list__all-the_things", { nested: [1], none: null }, "list all the things"],
    ["plain-tool_name", {}, "plain tool name"],
  ])("%s %j", (name, args, label) => {
    expect(toolStepLabel(name, args)).toBe(label);
  });
});

describe("approvalNote", () => {
  it.each([
    ["remember", {}, "Writes a lasting fact to Veska's memory on this computer. It will be included in every future conversation."],
    ["schedule_task", { inMinutes: 5 }, "Creates a scheduled task that will make Veska act on its own later."],
    ["schedule_task", { everyMinutes: 5 }, "Creates a scheduled task that will make Veska act on its own later, repeatedly."],
    ["schedule_task", { everyMinutes: null }, "Creates a scheduled task that will make Veska act on its own later."],
    ["cancel_scheduled_task", {}, "Deletes a scheduled task. This cannot be undone."],
    [
      "github__create_issue",
      {},
      'Runs a tool from your "github" connector, which can act outside Veska - including changing files and data on this computer. Veska cannot tell what a connector does, so it asks every time.',
    ],
    ["mystery", {}, "Veska doesn't recognise this tool, so it assumes it changes something."],
  ])("%s %j", (name, args, note) => {
    expect(approvalNote(name, args)).toBe(note);
  });
});

describe("makeToolExecutor", () => {
  let host: FakeToolHost;
  let services: ToolServices;
  const connectors: McpToolInfo[] = [
    { server: "fs", name: "read_file", description: "Read", inputSchema: null },
    { server: "my__srv", name: "go", description: "Go", inputSchema: null },
  ];
  beforeEach(() => {
    host = new FakeToolHost();
    services = {
      host,
      now: () => NOW,
      randomUUID: () => "11111111-2222-4333-8444-555555555555",
      page: { locale: "en-GB", timeZone: "Europe/London" },
    };
  });
  const run = (name: string, args: Record<string, unknown> = {}) => makeToolExecutor(connectors, services)(name, args);

  it("calculates, and passes the calculator's errors on", async () => {
    await expect(run("calculate", { expression: " 2^10 " })).resolves.toBe("2^10 = 1024");
    await expect(run("calculate", {})).rejects.toThrow(/^malformed expression/);
    await expect(run("calculate", { expression: "1/0" })).rejects.toThrow("expression did not evaluate to a finite number");
  });

  it.each([
    // CLDR versions differ on the comma after the weekday.
    [{ timezone: "Asia/Tokyo" }, /^Thursday,? 17 December 2026 at 13:09:40 GMT\+9$/],
    [{}, /^Thursday,? 17 December 2026 at 04:09:40 GMT$/],
    [{ timezone: "" }, /^Thursday,? 17 December 2026 at 04:09:40 GMT$/],
  ])("tells the date and time for %j", async (args, text) => {
    await expect(run("get_datetime", args)).resolves.toMatch(text);
  });

  it("refuses an unknown time zone", async () => {
    await expect(run("get_datetime", { timezone: "Mars/Olympus" })).rejects.toThrow("unknown timezone: Mars/Olympus");
  });

  it.each([
    ["", "- Prefers tea\n"],
    ["   \n", "- Prefers tea\n"],
    ["- Lives in Leeds\n\n\n  ", "- Lives in Leeds\n- Prefers tea\n"],
    ["- Lives in Leeds", "- Lives in Leeds\n- Prefers tea\n"],
  ])("remembers a fact after memory %j", async (before, after) => {
    host.memory = before;
    await expect(run("remember", { fact: "  Prefers tea " })).resolves.toBe("Remembered: Prefers tea");
    expect(host.memory).toBe(after);
  });

  it("refuses an empty fact and passes host failures on", async () => {
    await expect(run("remember", { fact: "  " })).rejects.toThrow("fact is required");
    await expect(run("remember", {})).rejects.toThrow("fact is required");
    host.failing.set("memory_write", "Permission denied (os error 13)");
    await expect(run("remember", { fact: "x" })).rejects.toThrow("Permission denied (os error 13)");
  });

  const id = "11111111-2222-4333-8444-555555555555";
  it.each([
    [{ prompt: " stretch ", inMinutes: 20 }, { id, prompt: "stretch", atMs: NOW + 1_200_000 }, `Scheduled "stretch" at 17/12/2026, 04:29:40 (id ${id}).`],
    [{ prompt: "stretch", everyMinutes: 30 }, { id, prompt: "stretch", everyMinutes: 30, lastRunMs: NOW }, `Scheduled "stretch" every 30 min (id ${id}).`],
    [{ prompt: "stretch", everyMinutes: "2" }, { id, prompt: "stretch", everyMinutes: 2, lastRunMs: NOW }, `Scheduled "stretch" every 2 min (id ${id}).`],
    [{ prompt: "stretch", inMinutes: 1 / 3 }, { id, prompt: "stretch", atMs: NOW + 20_000 }, `Scheduled "stretch" at 17/12/2026, 04:10:00 (id ${id}).`],
    [
      { prompt: "p", atIso: "2026-12-24T09:00:00Z", inMinutes: 5 },
      { id, prompt: "p", atMs: Date.UTC(2026, 11, 24, 9) },
      `Scheduled "p" at 24/12/2026, 09:00:00 (id ${id}).`,
    ],
    [{ prompt: "p", atIso: "2026-12-24T09:00Z", everyMinutes: 60 }, { id, prompt: "p", everyMinutes: 60, lastRunMs: NOW }, `Scheduled "p" every 60 min (id ${id}).`],
    [{ prompt: "p", atIso: "2020-01-01", inMinutes: null }, { id, prompt: "p", atMs: Date.UTC(2020, 0, 1) }, `Scheduled "p" at 01/01/2020, 00:00:00 (id ${id}).`],
  ])("schedules %j", async (args, stored, answer) => {
    await expect(run("schedule_task", args)).resolves.toBe(answer);
    expect(host.schedules).toEqual([stored]);
  });

  it.each([
    [{ inMinutes: 5 }, "prompt is required"],
    [{ prompt: "  ", inMinutes: 5 }, "prompt is required"],
    [{ prompt: "p", everyMinutes: 0 }, "everyMinutes must be a whole number of minutes, at least 1"],
    [{ prompt: "p", everyMinutes: 0.5 }, "everyMinutes must be a whole number of minutes, at least 1"],
    [{ prompt: "p", everyMinutes: 2.5 }, "everyMinutes must be a whole number of minutes, at least 1"],
    [{ prompt: "p", everyMinutes: "1.5" }, "everyMinutes must be a whole number of minutes, at least 1"],
    [{ prompt: "p", everyMinutes: "often" }, "everyMinutes must be a whole number of minutes, at least 1"],
    [{ prompt: "p", everyMinutes: true }, "everyMinutes must be a whole number of minutes, at least 1"],
    [{ prompt: "p", everyMinutes: 1e300 }, "everyMinutes must be at most 150119987579 minutes"],
    [{ prompt: "p" }, "provide one of inMinutes, atIso, or everyMinutes"],
    [{ prompt: "p", everyMinutes: null, inMinutes: null }, "provide one of inMinutes, atIso, or everyMinutes"],
    [{ prompt: "p", atIso: "next Tuesday", inMinutes: 5 }, "provide one of inMinutes, atIso, or everyMinutes"],
    [{ prompt: "p", atIso: "2026-12-24 09:00" }, "provide one of inMinutes, atIso, or everyMinutes"],
    [{ prompt: "p", inMinutes: "soon" }, "provide one of inMinutes, atIso, or everyMinutes"],
  ])("refuses to schedule %j", async (args, message) => {
    await expect(run("schedule_task", args)).rejects.toThrow(new Error(message));
    expect(host.schedules).toEqual([]);
  });

  it("lists and cancels schedules", async () => {
    await expect(run("list_scheduled_tasks")).resolves.toBe("No scheduled tasks.");
    host.schedules = [
      { id: "a", prompt: "stretch", everyMinutes: 30, lastRunMs: 0 },
      { id: "b", prompt: "call mum", atMs: Date.UTC(2026, 6, 1, 17, 30) },
      { id: "c", prompt: "odd" },
    ];
    await expect(run("list_scheduled_tasks")).resolves.toBe(
      '- [a] "stretch" - every 30 min\n- [b] "call mum" - at 01/07/2026, 18:30:00\n- [c] "odd" - at 01/01/1970, 01:00:00',
    );
    await expect(run("cancel_scheduled_task", { id: " b " })).resolves.toBe("Cancelled scheduled task b.");
    await expect(run("cancel_scheduled_task", { id: "gone" })).resolves.toBe("Cancelled scheduled task gone.");
    expect(host.schedules.map((s) => s.id)).toEqual(["a", "c"]);
    await expect(run("cancel_scheduled_task", {})).rejects.toThrow("id is required");
  });

  it("calls listed connector tools through the host", async () => {
    host.mcpReply = (server, name) => `${server}/${name} says hi`;
    await expect(run("fs__read_file", { path: "/a" })).resolves.toBe("fs/read_file says hi");
    await expect(run("my__srv__go", { n: 1 })).resolves.toBe("my__srv/go says hi");
    expect(host.mcpCalls).toEqual([
      { server: "fs", name: "read_file", args: { path: "/a" } },
      { server: "my__srv", name: "go", args: { n: 1 } },
    ]);
    host.failing.set("mcp_call_tool", "tool failed: no such file");
    await expect(run("fs__read_file", {})).rejects.toThrow(new Error("tool failed: no such file"));
  });

  it.each(["fs__write_file", "nope", "fs__"])("refuses the unknown tool %s", async (name) => {
    await expect(run(name)).rejects.toThrow(new Error(`unknown tool: ${name}`));
    expect(host.mcpCalls).toEqual([]);
  });
});
