import { describe, expect, it } from "vitest";
import { firstLine, formatDuration, prettyArgs, summarizeArgs, toolDisplayName } from "./format";

describe("formatDuration", () => {
  it.each([
    [0, "1ms"],
    [1, "1ms"],
    [999, "999ms"],
    [1000, "1.0s"],
    [1500, "1.5s"],
    [9999, "10.0s"],
    [10_000, "10s"],
    [12_345, "12s"],
    [61_500, "62s"],
  ])("%d ms → %s", (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });
});

describe("toolDisplayName", () => {
  it.each([
    ["calculate", "calculate"],
    ["files__read_file", "files · read_file"],
    ["a__b__c", "a · b__c"],
    ["__lead", " · lead"],
    ["trail__", "trail · "],
    ["one_underscore", "one_underscore"],
  ])("%s → %s", (name, shown) => {
    expect(toolDisplayName(name)).toBe(shown);
  });
});

describe("summarizeArgs", () => {
  it.each<[string, unknown, string]>([
    ["absent", undefined, ""],
    ["text", "hello world", "hello world"],
    ["number", 42, "42"],
    ["boolean", false, "false"],
    ["empty object", {}, ""],
    ["text members stay bare", { expression: "2+2", city: "Tokyo" }, "expression: 2+2  city: Tokyo"],
    ["other members as compact JSON", { n: 3, ok: true, list: [1, "a"], deep: { x: null } }, 'n: 3  ok: true  list: [1,"a"]  deep: {"x":null}'],
    ["keeps the object's order", { z: "1", a: "2" }, "z: 1  a: 2"],
  ])("%s", (_, args, summary) => {
    expect(summarizeArgs(args)).toBe(summary);
  });
});

describe("firstLine", () => {
  it.each([
    ["", ""],
    ["single", "single"],
    ["first\nsecond", "first"],
    ["first\r\nsecond", "first"],
    ["\nleading break", ""],
  ])("%j → %j", (text, line) => {
    expect(firstLine(text)).toBe(line);
  });
});

describe("prettyArgs", () => {
  it("indents by two spaces and treats absent arguments as an empty object", () => {
    expect(prettyArgs({ path: "/tmp", depth: 2 })).toBe('{\n  "path": "/tmp",\n  "depth": 2\n}');
    expect(prettyArgs(undefined)).toBe("{}");
  });

  it("falls back to plain text when the value cannot be written as JSON", () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(prettyArgs(cyclic)).toBe("[object Object]");
    expect(prettyArgs(10n)).toBe("10");
  });
});
