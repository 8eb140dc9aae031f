import { describe, expect, it } from "vitest";
import type { AccountFailure, ChatActivity, ContributionSettings, EngineStatus, ProviderAccount } from "../domain";
import { activityText, answeringText, engineStatusText, engineSummary, engineTooltip, scheduleCountText } from "./texts";

describe("engine status text", () => {
  it.each<[EngineStatus, string | null]>([
    [{ state: "downloading", detail: "42%" }, "Downloading model… 42%"],
    [{ state: "downloading" }, "Downloading model… "],
    [{ state: "starting" }, "Starting local engine…"],
    [{ state: "starting", detail: "still loading the model" }, "Starting local engine…\nstill loading the model"],
    [{ state: "error", detail: "port in use" }, "Engine error: port in use"],
    [{ state: "error" }, "Engine error: unknown"],
    [{ state: "stopped" }, "Engine stopped."],
    [{ state: "ready", baseUrl: "http://127.0.0.1:8317" }, null],
  ])("%j", (status, expected) => {
    expect(engineStatusText(status)).toBe(expected);
  });
});

describe("activity text", () => {
  it.each<[ChatActivity, number, string, string | null, boolean]>([
    [{ activity: "thinking" }, 0, "Thinking…", null, true],
    [{ activity: "thinking" }, 3, "Thinking…", "3s", true],
    [{ activity: "writing" }, 1, "Writing…", "1s", true],
    [{ activity: "tool", detail: "calculate" }, 2, "Running calculate…", "2s", true],
    [{ activity: "tool", detail: "files__read_file" }, 0, "Running files · read_file…", null, true],
    [{ activity: "tool" }, 0, "Running a tool…", null, true],
    [{ activity: "approval", detail: "remember" }, 12, "Waiting for your approval", null, false],
  ])("%j after %is", (activity, seconds, text, shownSeconds, pulsing) => {
    expect(activityText(activity, seconds)).toEqual({ text, seconds: shownSeconds, pulsing });
  });
});

const account = (provider: string, apiKey?: string): ProviderAccount => ({
  provider,
  authType: "api-key",
  ...(apiKey ? { apiKey } : {}),
  connectedAt: 1,
});

describe("where answers go", () => {
  it.each<[string, ProviderAccount[], { allowProviderAccounts?: boolean } | null, string, AccountFailure?]>([
    ["no account", [], null, "answering on this computer"],
    ["an Anthropic account", [account("openai", "k"), account("anthropic", "k")], null, "answering on this computer, hard tasks via your Claude account"],
    [
      "an Anthropic account without a credential",
      [account("anthropic"), account("openai", "k")],
      {},
      "answering on this computer, hard tasks via your OpenAI account",
    ],
    ["a policy that forbids accounts", [account("anthropic", "k")], { allowProviderAccounts: false }, "answering on this computer"],
    [
      "an account that failed last time",
      [account("anthropic", "k")],
      null,
      "answering on this computer; your Claude account failed last time (401: invalid x-api-key)",
      { provider: "anthropic", connectedAt: 1, error: "401: invalid x-api-key" },
    ],
    [
      "an account connected again since its failure",
      [{ ...account("anthropic", "k2"), connectedAt: 2 }],
      null,
      "answering on this computer, hard tasks via your Claude account",
      { provider: "anthropic", connectedAt: 1, error: "401: invalid x-api-key" },
    ],
    [
      "a failed account that the policy now forbids",
      [account("anthropic", "k")],
      { allowProviderAccounts: false },
      "answering on this computer",
      { provider: "anthropic", connectedAt: 1, error: "401: invalid x-api-key" },
    ],
  ])("%s", (_, accounts, policy, expected, failure) => {
    expect(answeringText(accounts, policy, failure ?? null)).toBe(expected);
  });

  it.each([
    [1, "1 scheduled task"],
    [2, "2 scheduled tasks"],
  ])("%i schedules", (n, text) => {
    expect(scheduleCountText(n)).toBe(text);
  });
});

describe("engine summary and tooltip", () => {
  const sharing: ContributionSettings = {
    shareCompute: true,
    onlyWhilePluggedIn: true,
    onlyWhileIdle: true,
    maxGpuPercent: 40,
    maxStorageBytes: 1,
    maxMonthlyBandwidthBytes: 1,
    paused: false,
  };
  const ready: EngineStatus = { state: "ready", baseUrl: "http://127.0.0.1:8317" };

  it.each<[string, EngineStatus, ContributionSettings | null, string]>([
    ["starting", { state: "starting" }, sharing, "Starting local engine…"],
    ["ready and sharing", ready, sharing, "Local engine ready"],
    ["ready and paused", ready, { ...sharing, paused: true }, "Local engine ready · sharing paused · not contributing"],
    ["ready, settings not read", ready, null, "Local engine ready · not contributing"],
  ])("%s", (_, status, settings, summary) => {
    expect(engineSummary(status, settings, null)).toBe(summary);
    expect(engineTooltip(status, settings, null).startsWith(`${summary} - `)).toBe(true);
    expect(engineTooltip(status, settings, null).length).toBeGreaterThan(summary.length + 3);
  });
});
