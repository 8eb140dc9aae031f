import { describe, expect, it } from "vitest";
import type { Agent } from "../domain";
import {
  buildSystemPrompt,
  clipMemory,
  composeSystemPrompt,
  pageEnvironment,
  pageLanguage,
  systemPrompts,
  type PromptEnvironment,
} from "./systemPrompt";

// Thursday 17 December 2026, 14:05 UTC.
const at = Date.UTC(2026, 11, 17, 14, 5);
const london: PromptEnvironment = { now: at, timeZone: "Europe/London", locale: "en-GB" };

const base = (privacy: string, date: string, time: string, locale: string) =>
  "You are Veska, a helpful, concise AI assistant running locally on the user's computer. " +
  privacy +
  "\n\nCurrent date: " +
  date +
  "\nCurrent time: " +
  time +
  "\nUser locale: " +
  locale +
  "\n\nAnswer directly and clearly. Use markdown when it helps (lists, bold, code blocks). If you are not confident about a fact - especially recent events - say so plainly rather than guessing." +
  "\nYou have tools available. Use them whenever they make your answer more accurate (e.g. use the calculator for any non-trivial arithmetic instead of computing in your head).";
const LOCAL = "The user's words never leave their device for this conversation.";
const HOSTED =
  "This request is routed per the user's policy and may be processed on a Veska network peer or an account the user connected.";
const HINT =
  "\n\nYou can remember lasting facts with the remember tool, and schedule future or recurring work with schedule_task.";

describe("buildSystemPrompt", () => {
  it.each([
    ["local, en-GB London", false, london, base(LOCAL, "Thursday, 17 December 2026", "14:05 (Europe/London)", "en-GB")],
    [
      "hosted, en-US New York",
      true,
      { now: at, timeZone: "America/New_York", locale: "en-US" },
      base(HOSTED, "Thursday, December 17, 2026", "09:05 AM (America/New_York)", "en-US"),
    ],
    [
      "local, en-GB Tokyo past midnight",
      false,
      { now: Date.UTC(2026, 11, 17, 15, 30), timeZone: "Asia/Tokyo", locale: "en-GB" },
      base(LOCAL, "Friday, 18 December 2026", "00:30 (Asia/Tokyo)", "en-GB"),
    ],
  ])("%s", (_n, remote, env, expected) => {
    expect(buildSystemPrompt(remote, env)).toBe(expected);
  });

  it("reads the page's zone and language", () => {
    const env = pageEnvironment(at);
    expect(env.now).toBe(at);
    expect(env.timeZone).not.toBe("");
    expect(env.locale).toBe(navigator.language);
  });

  it.each([
    ["en-GB", "en-GB"],
    ["de-de", "de-DE"],
    ["C", Intl.DateTimeFormat().resolvedOptions().locale],
    ["", Intl.DateTimeFormat().resolvedOptions().locale],
  ])("takes %j as the language only when the date functions accept it", (reported, expected) => {
    expect(pageLanguage(reported)).toBe(expected);
    expect(() => buildSystemPrompt(false, { now: at, timeZone: "UTC", locale: pageLanguage(reported) })).not.toThrow();
  });
});

describe("clipMemory", () => {
  const line = (c: string, n: number) => c.repeat(n);
  it.each([
    ["trims", "  - a\n- b \n\n", "- a\n- b"],
    ["keeps exactly 4000", line("x", 4000), line("x", 4000)],
    ["two lines of 4001 lose the whole first line", line("a", 2000) + "\n" + line("b", 2000), line("b", 2000)],
    ["one long line keeps its tail", line("a", 1000) + line("b", 4000), line("b", 4000)],
    [
      "drops lines until it fits, then a long last line keeps its tail",
      "- old\n" + line("c", 4500),
      line("c", 4000),
    ],
    [
      "drops only as many lines as needed",
      ["- 1", "- 2", line("m", 3995)].join("\n"),
      "- 2\n" + line("m", 3995),
    ],
  ])("%s", (_n, memory, expected) => {
    const clipped = clipMemory(memory);
    expect(clipped).toBe(expected);
    expect(clipped.length).toBeLessThanOrEqual(4000);
  });

  it("counts UTF-16 code units", () => {
    // Each emoji is two units: 2001 of them are 4002 units and lose their first unit pair.
    expect(clipMemory("😀".repeat(2001)).length).toBe(4000);
  });
});

describe("composeSystemPrompt", () => {
  const chef: Agent = { id: "c", name: "Chef", persona: "  Loves food. ", enabledTools: null, createdAt: 1 };
  const quiet: Agent = { ...chef, persona: "" };
  const baseLocal = buildSystemPrompt(false, london);
  const baseHosted = buildSystemPrompt(true, london);

  it.each([
    ["local, bare", false, null, "", baseLocal + HINT + " /no_think"],
    ["hosted, bare", true, null, "", baseHosted + HINT],
    ["local, blank memory adds nothing", false, null, " \n\t ", baseLocal + HINT + " /no_think"],
    [
      "local with persona and memory",
      false,
      chef,
      "- Likes tea\n",
      baseLocal + HINT + '\n\nYou are acting as "Chef". Loves food.' + "\n\nThings you remember about this user:\n- Likes tea /no_think",
    ],
    [
      "hosted with persona and memory",
      true,
      chef,
      "- Likes tea",
      baseHosted + HINT + '\n\nYou are acting as "Chef". Loves food.' + "\n\nThings you remember about this user:\n- Likes tea",
    ],
    ["hosted, empty persona", true, quiet, "", baseHosted + HINT + '\n\nYou are acting as "Chef". '],
  ])("%s", (_n, remote, agent, memory, expected) => {
    expect(composeSystemPrompt(remote, { env: london, agent, memory })).toBe(expected);
  });

  it("builds both variants from the same moment", () => {
    const both = systemPrompts({ env: london, agent: null, memory: "- x", hostedMemory: "- x" });
    expect(both.local).toBe(both.hosted.replace(HOSTED, LOCAL) + " /no_think");
    expect(both.hosted).not.toContain("/no_think");
  });

  it("gives the hosted variant its own memory and the local one the whole", () => {
    const both = systemPrompts({ env: london, agent: null, memory: "- x\n- y", hostedMemory: "- x" });
    expect(both.local.endsWith("\n- x\n- y /no_think")).toBe(true);
    expect(both.hosted.endsWith("Things you remember about this user:\n- x")).toBe(true);
  });
});
