// @vitest-environment node
/// <reference types="node" />
// The page's side of the contract against the host's, which the build exports from
// the host's own declarations (generated/host_commands.json in the build folder):
// the page calls every host command and no other, sends only argument keys the
// host reads and every one it requires, each with the host's type, expects each
// command's result type, listens to the host's events with their payload records,
// and types each record with the host's members, their types and optionality; the
// tests' in-memory host answers the same commands. The page's types are read by
// the TypeScript compiler (testing/pageTypes.ts), so a changed type fails here.
import { existsSync, readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { ignoreFailure } from "../base";
import { FakeShell } from "../testing/fakeShell";
import { HOST_COMMANDS } from "../testing/memoryHost.mjs";
import { readPageTypes, type TypedMember } from "../testing/pageTypes";
import * as commandModule from "./commands";
import { HOST_EVENTS, type HostEventName } from "./events";

interface HostCommand {
  name: string;
  kind: "sync" | "async";
  arguments: TypedMember[];
  result: string;
}

interface HostContract {
  commands: HostCommand[];
  events: { name: string; payload: string }[];
  records: Record<string, TypedMember[]>;
}

/** Set by the host's ctest entry; the default is where scripts/build.sh builds. */
const LIST =
  process.env.VESKA_HOST_COMMANDS ??
  fileURLToPath(new URL("../../../build/generated/host_commands.json", import.meta.url));

function hostContract(): HostContract {
  if (!existsSync(LIST)) throw new Error(`${LIST} is missing: build the host first (scripts/build.sh)`);
  return JSON.parse(readFileSync(LIST, "utf8")) as HostContract;
}

const hostCommands = () => hostContract().commands;

/**
 * What the page's command module sends: each host command with the argument keys
 * it sends, and each event it listens to, found by calling each operation of each
 * table it builds (create*) once.
 */
async function pageCalls(): Promise<{ commands: Map<string, string[]>; events: Set<string> }> {
  const commands = new Map<string, string[]>();
  const events = new Set<string>();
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
    for (const { cmd, args } of fake.commands()) commands.set(cmd, Object.keys(args ?? {}));
    for (const op of fake.ops) {
      if (op.op === "invoke" && op.cmd === "plugin:event|listen") events.add(op.args?.event as string);
    }
  }
  return { commands, events };
}

const pageCommands = async () => (await pageCalls()).commands;

const pageTypes = readPageTypes();

/** How the page's members differ from the host's, one line each (`what` names the record or call). */
function memberMismatches(what: string, host: TypedMember[], page: TypedMember[]): string[] {
  const mismatches: string[] = [];
  for (const member of host) {
    const mine = page.find((m) => m.name === member.name);
    if (!mine) mismatches.push(`${what}.${member.name}: only on the host`);
    else mismatches.push(...typeMismatches(`${what}.${member.name}`, member, mine));
  }
  for (const member of page) {
    if (!host.some((m) => m.name === member.name)) mismatches.push(`${what}.${member.name}: only on the page`);
  }
  return mismatches;
}

function typeMismatches(what: string, host: TypedMember, page: TypedMember): string[] {
  const mismatches: string[] = [];
  if (page.type !== host.type) mismatches.push(`${what}: host ${host.type}, page ${page.type}`);
  const kind = (optional: boolean) => (optional ? "optional" : "required");
  if (page.optional !== host.optional) {
    mismatches.push(`${what}: ${kind(host.optional)} on the host, ${kind(page.optional)} on the page`);
  }
  return mismatches;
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

  it("the command module's typed calls are the calls that reach the shell", async () => {
    const page = await pageCommands();
    expect(sorted(pageTypes.calls.map((c) => c.command))).toEqual(sorted(page.keys()));
    // Keys sent at run time are among the declared ones (a call given no object sends none).
    for (const call of pageTypes.calls) {
      const declared = call.arguments.map((a) => a.name);
      for (const key of page.get(call.command) ?? []) expect(declared, call.command).toContain(key);
    }
  });

  it("each call sends only arguments the host reads, every one it requires, with the host's types", () => {
    const mismatches: string[] = [];
    for (const command of hostCommands()) {
      for (const call of pageTypes.calls.filter((c) => c.command === command.name)) {
        for (const key of call.arguments) {
          const argument = command.arguments.find((a) => a.name === key.name);
          if (!argument) {
            mismatches.push(`${command.name} sends ${key.name}, never read`);
            continue;
          }
          // The host reads null as absent for an optional argument.
          const type = argument.optional ? key.type.replace(/ \| null$/, "") : key.type;
          if (type !== argument.type) {
            mismatches.push(`${command.name}.${key.name}: host ${argument.type}, page ${type}`);
          }
          if (key.optional && !argument.optional) {
            mismatches.push(`${command.name} may leave out ${key.name}, which the host requires`);
          }
        }
        for (const argument of command.arguments) {
          if (!argument.optional && !call.arguments.some((a) => a.name === argument.name)) {
            mismatches.push(`${command.name} needs ${argument.name}, never sent`);
          }
        }
      }
    }
    expect(mismatches).toEqual([]);
  });

  it("each call expects the host's result type", () => {
    const mismatches: string[] = [];
    for (const command of hostCommands()) {
      for (const call of pageTypes.calls.filter((c) => c.command === command.name)) {
        if (call.result !== command.result) {
          mismatches.push(`${command.name}: host ${command.result}, page ${call.result}`);
        }
      }
    }
    expect(mismatches).toEqual([]);
  });

  it("the page listens to exactly the host's events, with the host's payload records", async () => {
    const host = hostContract().events;
    expect(sorted((await pageCalls()).events)).toEqual(sorted(host.map((e) => e.name)));
    expect(sorted(Object.keys(HOST_EVENTS))).toEqual(sorted(host.map((e) => e.name)));
    for (const event of host) {
      expect(HOST_EVENTS[event.name as HostEventName] ?? "null", event.name).toBe(event.payload);
    }
  });

  it("the page's record types have exactly the host's records, members, types and optionality", () => {
    const host = hostContract().records;
    expect(sorted(pageTypes.records.keys())).toEqual(sorted(Object.keys(host)));
    const mismatches = Object.entries(host).flatMap(([name, members]) =>
      memberMismatches(name, members, pageTypes.records.get(name) ?? members),
    );
    expect(mismatches).toEqual([]);
  });
});
