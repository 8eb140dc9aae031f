import { describe, expect, it } from "vitest";
import { defaultEndpoints, endpoints, resolveEndpoints } from "./endpoints";

describe("outside base URLs", () => {
  it("are the public services outside a test build", () => {
    expect(endpoints).toEqual({
      anthropic: "https://api.anthropic.com",
      openai: "https://api.openai.com",
      telegram: "https://api.telegram.org",
    });
    expect(Object.isFrozen(endpoints)).toBe(true);
  });

  it.each([
    ["no replacements", null, defaultEndpoints],
    [
      "origin-relative replacements",
      { anthropic: "/__fake/anthropic", telegram: "/__fake/telegram/" },
      { ...defaultEndpoints, anthropic: "http://127.0.0.1:5000/__fake/anthropic", telegram: "http://127.0.0.1:5000/__fake/telegram" },
    ],
    [
      "absolute replacements, empty ones ignored",
      { openai: "http://127.0.0.1:9/v", anthropic: "" },
      { ...defaultEndpoints, openai: "http://127.0.0.1:9/v" },
    ],
  ])("a test build applies %s", (_name, overrides, expected) => {
    expect(resolveEndpoints(overrides, "http://127.0.0.1:5000")).toEqual(expected);
  });
});
