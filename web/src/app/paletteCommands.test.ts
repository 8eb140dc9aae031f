import { describe, expect, it } from "vitest";
import type { Agent, ContributionSettings } from "../domain";
import { settingsSections } from "../settings";
import { paletteCommands } from "./paletteCommands";

const agent = (id: string, name: string): Agent => ({ id, name, persona: "", enabledTools: null, createdAt: 1 });
const settings = (paused: boolean): ContributionSettings => ({
  shareCompute: true,
  onlyWhilePluggedIn: true,
  onlyWhileIdle: true,
  maxGpuPercent: 40,
  maxStorageBytes: 1,
  maxMonthlyBandwidthBytes: 1,
  paused,
});

function build(agents: Agent[], contribution: ContributionSettings | null) {
  const log: string[] = [];
  const commands = paletteCommands({ agents, activeId: null }, contribution, settingsSections, {
    closeSettings: () => log.push("closeSettings"),
    startNew: () => log.push("startNew"),
    setActiveAgent: (id) => log.push(`setActiveAgent ${id}`),
    openSettings: (section) => log.push(`openSettings ${section}`),
    toggleSharingPaused: () => log.push("toggleSharingPaused"),
    clearMemory: () => log.push("clearMemory"),
  });
  return { commands, log };
}

const settingsRows = [
  "settings-assistant Open Assistant settings Settings",
  "settings-accounts Open Accounts settings Settings",
  "settings-tools Open Tools settings Settings",
  "settings-channels Open Channels settings Settings",
  "settings-memory Open Memory & Schedules settings Settings",
  "settings-sharing Open Sharing settings Settings",
  "settings-org Open Organisation settings Settings",
];

describe("palette command list", () => {
  it.each<[string, Agent[], ContributionSettings | null, string[], string[]]>([
    ["no agents, not paused", [], settings(false), [], ["sharing-toggle Pause sharing Sharing"]],
    ["no agents, settings not read yet", [], null, [], []],
    ["one agent, paused", [agent("a1", "Researcher")], settings(true), ["agent-a1 Switch to Researcher Agent"], ["sharing-toggle Resume sharing Sharing"]],
    [
      "two agents in file order, not paused",
      [agent("b", "Writer"), agent("a", "Analyst")],
      settings(false),
      ["agent-b Switch to Writer Agent", "agent-a Switch to Analyst Agent"],
      ["sharing-toggle Pause sharing Sharing"],
    ],
  ])("%s", (_, agents, contribution, agentRows, sharingRow) => {
    const { commands } = build(agents, contribution);
    expect(commands.map((c) => `${c.id} ${c.label} ${c.group}`)).toEqual([
      "new-chat New chat Chat",
      "agent-default Switch to Veska (default) Agent",
      ...agentRows,
      ...settingsRows,
      ...sharingRow,
      "memory-clear Clear memory Memory",
    ]);
  });

  it("runs each command's action; chat and agent rows close the settings first", () => {
    const { commands, log } = build([agent("a1", "Researcher")], settings(false));
    for (const c of commands) c.run();
    expect(log).toEqual([
      "closeSettings",
      "startNew",
      "closeSettings",
      "setActiveAgent null",
      "closeSettings",
      "setActiveAgent a1",
      ...settingsSections.map((s) => `openSettings ${s.id}`),
      "toggleSharingPaused",
      "clearMemory",
    ]);
  });
});
