// @vitest-environment node
/// <reference types="node" />
// The page's side of the contract against the host's, which the build exports from
// the host's own declarations (generated/host_commands.json in the build folder):
// the page calls every host command and no other, sends only argument keys the
// host reads and every one it requires, listens to the host's events with their
// payload records, and types each record with the host's members; the tests'
// in-memory host answers the same commands. A record type that loses or gains a
// member fails the type check of the tables below (the page build and this ctest
// run it).
import { existsSync, readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { ignoreFailure } from "../base";
import { FakeShell } from "../testing/fakeShell";
import { HOST_COMMANDS } from "../testing/memoryHost.mjs";
import type { HostRecords } from "../domain";
import * as commandModule from "./commands";
import { HOST_EVENTS, type HostEventName } from "./events";

interface HostCommand {
  name: string;
  kind: "sync" | "async";
  arguments: { name: string; optional: boolean }[];
}

interface HostContract {
  commands: HostCommand[];
  events: { name: string; payload: string }[];
  records: Record<string, string[]>;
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

/** A record's member names; the type holds the table to exactly the members of T. */
const members = <T>(table: { [K in keyof Required<T>]: true }) => Object.keys(table);

/** The page's record types, one table each, by the host's record names. */
const PAGE_RECORDS: { [N in keyof HostRecords]: string[] } = {
  Agent: members<HostRecords["Agent"]>({ id: true, name: true, persona: true, enabledTools: true, createdAt: true }),
  AgentsFile: members<HostRecords["AgentsFile"]>({ agents: true, activeId: true }),
  ContributionSettings: members<HostRecords["ContributionSettings"]>({
    shareCompute: true,
    onlyWhilePluggedIn: true,
    onlyWhileIdle: true,
    maxGpuPercent: true,
    maxStorageBytes: true,
    maxMonthlyBandwidthBytes: true,
    paused: true,
  }),
  DeviceInfo: members<HostRecords["DeviceInfo"]>({ deviceId: true, registered: true }),
  EngineStatus: members<HostRecords["EngineStatus"]>({
    state: true,
    modelId: true,
    detail: true,
    overdue: true,
    baseUrl: true,
    apiKey: true,
  }),
  HardwareInfo: members<HostRecords["HardwareInfo"]>({ chip: true, memoryBytes: true, platform: true }),
  HostState: members<HostRecords["HostState"]>({ onAcPower: true, idleSeconds: true, freeDiskBytes: true }),
  McpServerEntry: members<HostRecords["McpServerEntry"]>({ id: true, command: true, args: true, env: true, enabled: true }),
  McpTestResult: members<HostRecords["McpTestResult"]>({ ok: true, tools: true, error: true }),
  Org: members<HostRecords["Org"]>({ orgId: true, joinCode: true }),
  ProviderAccount: members<HostRecords["ProviderAccount"]>({
    provider: true,
    authType: true,
    apiKey: true,
    token: true,
    connectedAt: true,
  }),
  Schedule: members<HostRecords["Schedule"]>({ id: true, prompt: true, atMs: true, everyMinutes: true, lastRunMs: true }),
  TelegramConfigView: members<HostRecords["TelegramConfigView"]>({
    hasToken: true,
    tokenMasked: true,
    boundChatId: true,
    enabled: true,
  }),
  Usage: members<HostRecords["Usage"]>({ monthStart: true, bytesServed: true, modelBytes: true }),
};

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

  it("the page listens to exactly the host's events, with the host's payload records", async () => {
    const host = hostContract().events;
    expect(sorted((await pageCalls()).events)).toEqual(sorted(host.map((e) => e.name)));
    expect(sorted(Object.keys(HOST_EVENTS))).toEqual(sorted(host.map((e) => e.name)));
    for (const event of host) {
      expect(HOST_EVENTS[event.name as HostEventName] ?? "null", event.name).toBe(event.payload);
    }
  });

  it("the page's record types have exactly the host's records and members", () => {
    const host = hostContract().records;
    expect(sorted(Object.keys(PAGE_RECORDS))).toEqual(sorted(Object.keys(host)));
    for (const [name, hostMembers] of Object.entries(host)) {
      expect(sorted(PAGE_RECORDS[name as keyof HostRecords] ?? []), name).toEqual(sorted(hostMembers));
    }
  });
});
