import { describe, expect, it } from "vitest";
import { machine, machineFor } from "./machine";

describe("the machine's words", () => {
  it.each([
    ["linux", { noun: "computer", platformName: "Linux", paletteKey: "Ctrl+K", sharingDesktops: "Linux, Mac or Windows computer" }],
    ["darwin", { noun: "Mac", platformName: "Mac", paletteKey: "⌘K", sharingDesktops: "Mac or Windows machine" }],
    ["win32", { noun: "Mac", platformName: "Mac", paletteKey: "⌘K", sharingDesktops: "Mac or Windows machine" }],
  ])("a page built on %s says %j", (platform, words) => {
    expect(machineFor(platform)).toEqual(words);
  });

  it("the tests' build, made on Linux, speaks of this computer", () => {
    expect(machine).toEqual({ noun: "computer", platformName: "Linux", paletteKey: "Ctrl+K", sharingDesktops: "Linux, Mac or Windows computer" });
  });
});
