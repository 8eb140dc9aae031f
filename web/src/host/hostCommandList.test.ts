// @vitest-environment node
/// <reference types="node" />
// The page's commands against the host's own list, which the build exports from
// the host's command declarations (generated/host_commands.json in the build
// folder): the page calls every host command and no other, sends only argument
// keys the host reads and every one it requires, and the tests' in-memory host
// answers the same commands.
import { existsSync, readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { ignoreFailure } from "../base";
import { FakeShell } from "../testing/fakeShell";
import { HOST_COMMANDS } from "../testing/memoryHost.mjs";
import * as commandModule from "./commands";

interface HostCommand {
  name: string;
  kind: "sync" | "async";
  arguments: { name: string; optional: boolean }[];
}

/** Set by the host's ctest entry; the default is where scripts/build.sh builds. */
const LIST =
  process.env.VESKA_HOST_COMMANDS ??
  fileURLToPath(new URL("../../../build/generated/host_commands.json", import.meta.url));

function hostCommands(): HostCommand[] {
  if (!existsSync(LIST)) throw new Error(`${LIST} is missing: build the host first (scripts/build.sh)`);
  return JSON.parse(readFileSync(LIST, "utf8")) as HostCommand[];
}

/**
 * Every host command the page's command module sends, with the argument keys it
 * sends, found by calling each operation of each table it builds (create*) once.
 */
async function pageCommands(): Promise<Map<string, string[]>> {
  const sent = new Map<string, string[]>();
  for (const [name, factory] of Object.entries(commandModule)) {
    if (!name.startsWith("create") || typeof factory !== "function") continue;
    const fake = new FakeShell();
    const table = (factory as (transport: FakeShell) => Record<string, unknown>)(fake);
    for (const operation of Object.values(table)) {
      if (typeof operation !== "function") continue;
      await Promise.resolve()
        .then(() => operation())
        .catch(ignoreFailure("only what reaches the shell matters here, not how the call ends"));
    }
    for (const { cmd, args } of fake.commands()) sent.set(cmd, Object.keys(args ?? {}));
  }
  return sent;
}

const sorted = (names: Iterable<string>) => [...names].sort();

describe("the page's host commands and the host's exported list", () => {
  it("the page calls exactly the host's commands", async () => {
    const page = await pageCommands();
    expect(sorted(page.keys())).toEqual(sorted(hostCommands().map((c) => c.name)));
  });

  it("the tests' in-memory host answers exactly the host's commands", () => {
    expect(sorted(HOST_COMMANDS)).toEqual(sorted(hostCommands().map((c) => c.name)));
  });

  it("each call sends only arguments the host reads, and every one it requires", async () => {
    const page = await pageCommands();
    const mismatches: string[] = [];
    for (const command of hostCommands()) {
      const keys = page.get(command.name);
      if (keys === undefined) continue; // the first case names it
      const read = command.arguments.map((a) => a.name);
      for (const key of keys) if (!read.includes(key)) mismatches.push(`${command.name} sends ${key}, never read`);
      for (const argument of command.arguments) {
        if (!argument.optional && !keys.includes(argument.name)) {
          mismatches.push(`${command.name} needs ${argument.name}, never sent`);
        }
      }
    }
    expect(mismatches).toEqual([]);
  });
});
