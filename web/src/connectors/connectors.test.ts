import { describe, expect, it } from "vitest";
import type { McpServerEntry } from "../domain";
import { FakeShell } from "../testing/fakeShell";
import { commandsOver } from "../testing/pageServices";
import {
  blankConnector,
  connectorCommandLine,
  connectorFromForm,
  connectorIdFromName,
  connectorPresets,
  parseArgumentLines,
  saveConnectors,
  testConnector,
} from "./connectors";

describe("connectorIdFromName", () => {
  it.each([
    ["My Server!", "my-server"],
    ["  - Files & Notes -  ", "files-notes"],
    ["git_hub-2", "git_hub-2"],
    ["Ünïcode  Names", "n-code-names"],
    ["!!!", ""],
  ])("%j gives %j", (name, id) => {
    expect(connectorIdFromName(name)).toBe(id);
  });
});

describe("parseArgumentLines", () => {
  it.each([
    ["-y\n\n/home/me/docs   ", ["-y", "/home/me/docs"]],
    ["  one  \r\n two", ["one", "two"]],
    ["", []],
    ["\n \n\t\n", []],
    ["a b\nc", ["a b", "c"]],
  ])("%j", (text, args) => {
    expect(parseArgumentLines(text)).toEqual(args);
  });
});

describe("connector records", () => {
  it("blank and presets", () => {
    expect(blankConnector()).toEqual({ id: "", command: "", args: [], env: {}, enabled: true });
    expect(connectorPresets.map((p) => [p.label, p.build()])).toEqual([
      ["Filesystem", { id: "filesystem", command: "npx", args: ["-y", "@modelcontextprotocol/server-filesystem"], env: {}, enabled: true }],
      ["Memory", { id: "memory", command: "npx", args: ["-y", "@modelcontextprotocol/server-memory"], env: {}, enabled: true }],
    ]);
    // Each use gets its own record, so editing one form cannot change the preset.
    expect(connectorPresets[0].build().args).not.toBe(connectorPresets[0].build().args);
  });

  it("command line joins command and arguments", () => {
    expect(connectorCommandLine({ ...blankConnector(), command: "npx", args: ["-y", "pkg"] })).toBe("npx -y pkg");
  });

  it.each([
    [
      "a new connector takes its id from the name",
      { name: "My Server!", command: "npx", argumentsText: "-y\n\npkg  ", env: [{ name: " TOKEN ", value: "" }, { name: "  ", value: "x" }], enabled: true },
      { id: "my-server", command: "npx", args: ["-y", "pkg"], env: { TOKEN: "" }, enabled: true },
    ],
    [
      "an existing connector keeps its id",
      { existingId: "files", name: "Other", command: "node", argumentsText: "", env: [{ name: "A", value: " v " }], enabled: false },
      { id: "files", command: "node", args: [], env: { A: " v " }, enabled: false },
    ],
  ])("%s", (_n, form, entry) => {
    expect(connectorFromForm(form)).toEqual(entry);
  });
});

describe("connector round trips", () => {
  const entry: McpServerEntry = { id: "fs", command: "npx", args: [], env: { K: "secret" }, enabled: true };

  it("save then reads the host's view and the tools", async () => {
    const hostView = [{ ...entry, env: { K: "" } }];
    const tools = [{ server: "fs", name: "read", description: null, inputSchema: null }];
    const fake = new FakeShell().on("mcp_set_servers", () => null).on("mcp_get_servers", () => hostView);
    const result = await saveConnectors(commandsOver(fake).connectorStore, async () => tools, [entry]);
    expect(result).toEqual({ servers: hostView, tools });
    expect(fake.commands().map((c) => c.cmd)).toEqual(["mcp_set_servers", "mcp_get_servers"]);
  });

  it("a failed save rejects with the host's text and reads nothing", async () => {
    const fake = new FakeShell().reject("mcp_set_servers", "Permission denied (os error 13)");
    await expect(saveConnectors(commandsOver(fake).connectorStore, async () => [], [entry])).rejects.toBe(
      "Permission denied (os error 13)",
    );
    expect(fake.commands()).toHaveLength(1);
  });

  it.each([
    ["a host answer passes through", () => ({ ok: true, tools: ["a"] }), { ok: true, tools: ["a"] }],
    [
      "a rejection becomes a failed test",
      () => {
        throw "invalid args `server` for command `mcp_test_server`: missing field `command`";
      },
      { ok: false, tools: [], error: "invalid args `server` for command `mcp_test_server`: missing field `command`" },
    ],
  ])("test: %s", async (_n, answer, expected) => {
    const fake = new FakeShell().on("mcp_test_server", answer);
    await expect(testConnector(commandsOver(fake).connectorStore, entry)).resolves.toEqual(expected);
  });
});
