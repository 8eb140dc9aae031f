import { describe, expect, it, vi } from "vitest";
import type { Agent, AgentsFile, ToolDefinition } from "../domain";
import { FakeShell } from "../testing/fakeShell";
import { commandsOver } from "../testing/pageServices";
import {
  activeAgent,
  addAgent,
  deleteAgent,
  editAgent,
  filterToolsForAgent,
  personaSuffix,
  switchAgent,
} from "./agents";

const agent = (id: string, over: Partial<Agent> = {}): Agent => ({
  id,
  name: `Agent ${id}`,
  persona: "",
  enabledTools: null,
  createdAt: 1,
  ...over,
});
const tool = (name: string): ToolDefinition => ({
  type: "function",
  function: { name, description: name, parameters: { type: "object", properties: {} } },
});
const allTools = ["calculate", "get_datetime", "remember", "schedule_task", "fs__read_file"].map(tool);

describe("activeAgent", () => {
  const file = (activeId: string | null): AgentsFile => ({ agents: [agent("a"), agent("b")], activeId });
  it.each([
    ["the named agent", "b", "b"],
    ["none for null", null, null],
    ["none for an empty id", "", null],
    ["none for an id no agent has", "gone", null],
  ])("gives %s", (_n, activeId, expected) => {
    expect(activeAgent(file(activeId))?.id ?? null).toBe(expected);
  });
});

describe("personaSuffix", () => {
  it.each([
    ["no agent", null, ""],
    ["a persona with blanks", agent("a", { name: "Chef", persona: "  Cook well.\n" }), '\n\nYou are acting as "Chef". Cook well.'],
    ["an empty persona", agent("a", { name: "Chef", persona: "" }), '\n\nYou are acting as "Chef". '],
  ])("for %s", (_n, a, expected) => {
    expect(personaSuffix(a)).toBe(expected);
  });
});

describe("filterToolsForAgent", () => {
  const names = (tools: ToolDefinition[]) => tools.map((t) => t.function.name);
  it.each([
    ["no agent: all", null, names(allTools)],
    ["all tools (null)", agent("a", { enabledTools: null }), names(allTools)],
    ["member absent (hand-written file)", { ...agent("a"), enabledTools: undefined } as unknown as Agent, names(allTools)],
    ["empty selection keeps the two", agent("a", { enabledTools: [] }), ["calculate", "get_datetime"]],
    [
      "a selection, in the given order",
      agent("a", { enabledTools: ["fs__read_file", "remember", "unknown"] }),
      ["calculate", "get_datetime", "remember", "fs__read_file"],
    ],
  ])("%s", (_n, a, expected) => {
    expect(names(filterToolsForAgent(allTools, a))).toEqual(expected);
  });
});

describe("agent changes", () => {
  const make = { randomUUID: () => "new-id", now: () => 1700000000000 };
  const base: AgentsFile = { agents: [agent("a"), agent("b")], activeId: "b" };

  it("create appends a trimmed agent with a fresh id and time", () => {
    const next = addAgent(base, { name: " Chef ", persona: " Cooks. ", enabledTools: ["remember"] }, make);
    expect(next.agents.map((a) => a.id)).toEqual(["a", "b", "new-id"]);
    expect(next.agents[2]).toEqual({
      id: "new-id",
      name: "Chef",
      persona: "Cooks.",
      enabledTools: ["remember"],
      createdAt: 1700000000000,
    });
    expect(base.agents).toHaveLength(2);
  });

  it("edit replaces in place, keeping id and creation time", () => {
    const next = editAgent(base, "a", { name: "A2", persona: "p", enabledTools: [] });
    expect(next.agents[0]).toEqual({ id: "a", name: "A2", persona: "p", enabledTools: [], createdAt: 1 });
    expect(next.agents[1]).toBe(base.agents[1]);
  });

  it.each([
    ["the active agent clears the choice", "b", null],
    ["another agent keeps it", "a", "b"],
  ])("deleting %s", (_n, id, activeId) => {
    const next = deleteAgent(base, id);
    expect(next.agents.map((a) => a.id)).not.toContain(id);
    expect(next.activeId).toBe(activeId);
  });
});

/** A record as the page keeps it: a read is taken only when nothing changed it meanwhile. */
function recordOf(initial: AgentsFile) {
  let value = initial;
  let changes = 0;
  const copies: AgentsFile[] = [];
  return {
    copies,
    get: () => value,
    set(file: AgentsFile) {
      changes += 1;
      value = file;
      copies.push(file);
    },
    async load(read: () => Promise<AgentsFile>) {
      const before = changes;
      const answer = await read();
      if (changes !== before) return false;
      value = answer;
      copies.push(answer);
      return true;
    },
  };
}

describe("switchAgent", () => {
  it("shows the choice at once, then saves it over a fresh read", async () => {
    const fake = new FakeShell();
    const onHost: AgentsFile = { agents: [agent("a"), agent("b"), agent("made-elsewhere")], activeId: "a" };
    fake.on("agents_get", () => onHost);
    const current: AgentsFile = { agents: [agent("a"), agent("b")], activeId: "a" };
    const record = recordOf(current);

    await switchAgent(commandsOver(fake).agentStore, record, "b");

    expect(record.copies[0]).toEqual({ ...current, activeId: "b" });
    expect(record.get()).toEqual({ ...onHost, activeId: "b" });
    expect(fake.commands()).toEqual([
      { cmd: "agents_get", args: {} },
      { cmd: "agents_save", args: { payload: { ...onHost, activeId: "b" } } },
    ]);
  });

  it("writes nothing more when the record changed during the read: that change was built on the choice", async () => {
    const fake = new FakeShell();
    let answerRead!: () => void;
    fake.on("agents_get", () => new Promise((r) => (answerRead = () => r({ agents: [agent("a")], activeId: null }))));
    const record = recordOf({ agents: [agent("a"), agent("b")], activeId: null });

    const switching = switchAgent(commandsOver(fake).agentStore, record, "b");
    await vi.waitFor(() => expect(answerRead).toBeDefined());
    // An agent saved meanwhile, built on the record as it is now.
    const edited = { ...record.get(), agents: [agent("a"), { ...agent("b"), name: "B2" }] };
    record.set(edited);
    answerRead();
    await switching;

    expect(record.get()).toEqual({ agents: [agent("a"), { ...agent("b"), name: "B2" }], activeId: "b" });
    expect(fake.commands().map((c) => c.cmd)).toEqual(["agents_get"]);
  });

  it("ignores a failing read and keeps the choice on screen", async () => {
    const fake = new FakeShell().reject("agents_get", "read failed");
    const record = recordOf({ agents: [], activeId: "x" });
    await switchAgent(commandsOver(fake).agentStore, record, null);
    expect(record.copies).toEqual([{ agents: [], activeId: null }]);
    expect(fake.commands().map((c) => c.cmd)).toEqual(["agents_get"]);
  });
});
