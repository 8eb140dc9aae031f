import { describe, expect, it } from "vitest";
import { buildDefines } from "./buildDefines";

describe("build-time constants", () => {
  it.each([
    ["production", null],
    ["development", null],
    ["test", null],
    ["e2e", { anthropic: "/__fake/anthropic", openai: "/__fake/openai", telegram: "/__fake/telegram" }],
  ])("the %s build replaces base URLs with %j", (mode, overrides) => {
    expect(JSON.parse(buildDefines(mode, "linux").__VESKA_ENDPOINT_OVERRIDES__)).toEqual(overrides);
  });

  it.each(["linux", "darwin"])("the build names the platform %s", (platform) => {
    expect(JSON.parse(buildDefines("production", platform).__VESKA_PLATFORM__)).toBe(platform);
  });
});
