import { describe, expect, it } from "vitest";
import { fakeDeps } from "../../testing/fakeDeps";
import type { AgentsFile, Schedule } from "../../domain";
import { installCount, installTemplate, scheduleFromTemplate, type InstallServices, type Template } from "./templates";

function setup(agents: AgentsFile = { agents: [], activeId: "keep" }) {
  const deps = fakeDeps();
  const store = { file: agents, saved: [] as AgentsFile[], failGet: false };
  const schedules: Schedule[] = [];
  const services: InstallServices = {
    deps,
    agentStore: {
      get: async () => {
        if (store.failGet) throw "unreadable";
        return structuredClone(store.file);
      },
      save: async (file) => {
        store.saved.push(file);
        store.file = file;
      },
    },
    host: {
      schedulesAdd: async (s) => {
        if (s.prompt === "host refuses") throw "bad schedule";
        schedules.push(s);
      },
    },
  };
  return { deps, store, schedules, services };
}

const template: Template = { id: "t1", name: "Coach", description: "d", persona: "Motivates.", schedules: [] };

describe("installing a template", () => {
  it("adds an agent with all tools when tools are absent, keeping the active agent", async () => {
    const { deps, store, services } = setup({ agents: [{ id: "a0", name: "Old", persona: "", enabledTools: null, createdAt: 1 }], activeId: "a0" });
    const { agent } = await installTemplate(template, services);
    expect(agent).toEqual({ id: "00000000-0000-4000-8000-000000000001", name: "Coach", persona: "Motivates.", enabledTools: null, createdAt: deps.clock.time });
    expect(store.saved).toEqual([{ agents: [expect.objectContaining({ id: "a0" }), agent], activeId: "a0" }]);
  });

  it("creates schedules: a period starts counting at install, a bare entry runs at the next tick", async () => {
    const { deps, schedules, services } = setup();
    const now = deps.clock.time;
    await installTemplate(
      { ...template, tools: ["calculate"], schedules: [{ prompt: "stand up", everyMinutes: 60 }, { prompt: "welcome" }, { prompt: "later", atMs: now + 5000 }] },
      services,
    );
    expect(schedules).toEqual([
      { id: "00000000-0000-4000-8000-000000000002", prompt: "stand up", everyMinutes: 60, lastRunMs: now },
      { id: "00000000-0000-4000-8000-000000000003", prompt: "welcome", atMs: now },
      { id: "00000000-0000-4000-8000-000000000004", prompt: "later", atMs: now + 5000 },
    ]);
  });

  it("skips schedule entries the schedule tool would refuse", async () => {
    const { schedules, services } = setup();
    const entries = [
      { prompt: "   " },
      { prompt: 5 },
      "not an entry",
      { prompt: "zero", everyMinutes: 0 },
      { prompt: "negative", everyMinutes: -5 },
      { prompt: "words", everyMinutes: "often" },
      { prompt: "endless", everyMinutes: Infinity },
      { prompt: "when?", atMs: "soon" },
      { prompt: "fraction", everyMinutes: 1.5 },
      { prompt: "huge", everyMinutes: 1e300 },
      { prompt: "before 1970", atMs: -1 },
      { prompt: "  ok  ", everyMinutes: "15" },
    ];
    const done = await installTemplate({ ...template, schedules: entries as Template["schedules"] }, services);
    expect(schedules.map((s) => [s.prompt, s.everyMinutes])).toEqual([["ok", 15]]);
    const every = "everyMinutes must be a whole number from 1 to 150119987579";
    expect(done.skipped.slice(-6)).toEqual([
      { prompt: "words", reason: every },
      { prompt: "endless", reason: every },
      { prompt: "when?", reason: "atMs must be a whole number from 0 to 9007199254740991" },
      { prompt: "fraction", reason: every },
      { prompt: "huge", reason: every },
      { prompt: "before 1970", reason: "atMs must be a whole number from 0 to 9007199254740991" },
    ]);
    expect(scheduleFromTemplate({ prompt: "x", atMs: null, everyMinutes: null }, "i", 7)).toEqual({ id: "i", prompt: "x", atMs: 7 });
  });

  it("never fails: store failures are ignored and nothing is overwritten", async () => {
    const { store, schedules, services } = setup();
    store.failGet = true;
    const done = await installTemplate({ ...template, schedules: [{ prompt: "host refuses", everyMinutes: 5 }, { prompt: "fine", everyMinutes: 5 }] }, services);
    expect(store.saved).toEqual([]);
    expect(schedules.map((s) => s.prompt)).toEqual(["fine"]);
    expect(done.schedules.map((s) => s.prompt)).toEqual(["host refuses", "fine"]);
  });

  it("installing twice gives two independent agents", async () => {
    const { store, services } = setup();
    await installTemplate(template, services);
    await installTemplate(template, services);
    expect(store.file.agents.map((a) => a.id)).toEqual(["00000000-0000-4000-8000-000000000001", "00000000-0000-4000-8000-000000000002"]);
  });

  it("shows 0 installs when a listed template has none", () => {
    expect([installCount(template), installCount({ ...template, installs: 12 })]).toEqual([0, 12]);
  });
});
