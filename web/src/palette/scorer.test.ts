import { describe, expect, it } from "vitest";
import { paletteCommands } from "../app/paletteCommands";
import type { ContributionSettings } from "../domain";
import { settingsSections } from "../settings";
import { filterCommands, fuzzyScore } from "./scorer";

const settings: ContributionSettings = {
  shareCompute: true,
  onlyWhilePluggedIn: true,
  onlyWhileIdle: true,
  maxGpuPercent: 40,
  maxStorageBytes: 20 * 1024 ** 3,
  maxMonthlyBandwidthBytes: 50 * 1024 ** 3,
  paused: false,
};
const noop = () => {};

// The palette of a fresh installation: no agents, settings read, not paused.
const fresh = paletteCommands({ agents: [], activeId: null }, settings, settingsSections, {
  closeSettings: noop,
  startNew: noop,
  setActiveAgent: noop,
  openSettings: noop,
  toggleSharingPaused: noop,
  clearMemory: noop,
});

const haystack = (label: string) => {
  const command = fresh.find((c) => c.label === label)!;
  return `${command.label} ${command.group}`.toLowerCase();
};

function ranked(query: string): [string, number][] {
  return filterCommands(fresh, query).map((c) => [c.label, fuzzyScore(haystack(c.label), query.trim().toLowerCase())!]);
}

describe("palette ranking on a fresh installation", () => {
  it.each<[string, [string, number][]]>([
    ["new chat", [["New chat", 21]]],
    [
      "mem",
      [
        ["Open Memory & Schedules settings", 9],
        ["Clear memory", 9],
      ],
    ],
    [
      "nc",
      [
        ["New chat", 6],
        ["Open Channels settings", 4],
        ["Open Accounts settings", 2],
        ["Open Memory & Schedules settings", 2],
      ],
    ],
  ])("%j lists exactly these rows with these scores", (query, expected) => {
    expect(ranked(query)).toEqual(expected);
  });

  it("takes the first occurrence of each character, never a better one further on", () => {
    // "sh" takes the s of "pause" and the h of "sharing": neither adjacent nor a word start.
    expect(fuzzyScore(haystack("Pause sharing"), "sh")).toBe(2);
  });

  it("shows every command in order for an empty or blank query", () => {
    const labels = fresh.map((c) => c.label);
    expect(labels).toEqual([
      "New chat",
      "Switch to Veska (default)",
      "Open Assistant settings",
      "Open Accounts settings",
      "Open Tools settings",
      "Open Channels settings",
      "Open Memory & Schedules settings",
      "Open Sharing settings",
      "Open Organisation settings",
      "Pause sharing",
      "Clear memory",
    ]);
    for (const query of ["", "   "]) expect(filterCommands(fresh, query).map((c) => c.label)).toEqual(labels);
  });

  it("ignores case and surrounding spaces of the query", () => {
    for (const query of ["mem", "nc", "sh", "open s"]) {
      expect(filterCommands(fresh, `  ${query.toUpperCase()} `)).toEqual(filterCommands(fresh, query));
    }
  });

  it.each<[string, string, string, number | null]>([
    ["a space in the query is skipped; adjacency is judged in the text", "ab cd", "a b", 6],
    ["a word start after a space is not adjacent to the word before", "ab cd", "ac", 6],
    ["a missing character drops the command", "ab cd", "abz", null],
    ["characters are taken in order", "ab cd", "ba", null],
    ["a repeated character needs a second occurrence", "ab cd", "aa", null],
    ["a query of spaces scores 0", "ab cd", "  ", 0],
  ])("%s", (_, text, query, score) => {
    expect(fuzzyScore(text, query)).toBe(score);
  });
});
