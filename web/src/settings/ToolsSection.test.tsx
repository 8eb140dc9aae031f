import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { McpServerEntry } from "../domain";
import { makeSettingsHost, type SettingsHostState } from "../testing/settingsHost";

afterEach(cleanup);

const files: McpServerEntry = {
  id: "filesystem",
  command: "npx",
  args: ["-y", "@modelcontextprotocol/server-filesystem", "/data"],
  env: { TOKEN: "s3cret", REGION: "eu" },
  enabled: true,
};

async function open(state: Partial<SettingsHostState> = {}) {
  const host = makeSettingsHost(state);
  host.render({ initialSection: "tools" });
  await screen.findByRole("heading", { name: "Connectors" });
  await act(async () => {});
  return host;
}

const frame = () => within(screen.getByRole("region", { name: "Connectors" }));
const card = (id: string) => within(frame().getByText(id, { selector: ".vk-set-name" }).closest(".vk-card") as HTMLElement);
const editor = () => within(frame().getByText("Command").closest(".vk-set-editor") as HTMLElement);
const button = (scope: ReturnType<typeof within>, name: string) => scope.getByRole("button", { name }) as HTMLButtonElement;
const type = (scope: ReturnType<typeof within>, label: string, value: string) =>
  fireEvent.change(scope.getByLabelText(label), { target: { value } });

describe("built-in tools", () => {
  it("shows the six built-ins with their descriptions", async () => {
    await open();
    const builtIns = within(screen.getByRole("region", { name: "Built-in tools" }));
    expect(builtIns.getAllByText(/^[a-z_]+$/).map((e) => e.textContent)).toEqual([
      "calculate",
      "get_datetime",
      "remember",
      "schedule_task",
      "list_scheduled_tasks",
      "cancel_scheduled_task",
    ]);
    expect(builtIns.getByText(/^Store a lasting fact about the user/)).toBeTruthy();
  });
});

describe("connectors", () => {
  it("adds a connector named My Server!: id, trimmed parts, then save, read back and tool list in turn", async () => {
    const host = await open({ mcpTools: [] });
    expect(frame().getByText("No connectors yet. Add one to give Veska tools beyond the built-ins.")).toBeTruthy();
    fireEvent.click(button(frame(), "Add connector"));
    expect(frame().queryByRole("button", { name: "Add connector" })).toBeNull();
    expect(frame().queryByText(/^No connectors yet/)).toBeNull();
    const form = editor();
    type(form, "Name", "!!!");
    type(form, "Command", "  node ");
    expect(button(form, "Save").disabled).toBe(true);
    expect(button(form, "Test").disabled).toBe(true);
    type(form, "Name", "My Server!");
    type(form, "Arguments - one per line", "  server.js \n\n --port=1  \n");
    fireEvent.click(button(form, "Add variable"));
    expect(form.getByPlaceholderText("value")).toBeTruthy();
    type(form, "Variable name", " API_KEY ");
    type(form, "Variable value", " k 1 ");
    const before = host.commands().length;
    host.state.mcpTools = [{ server: "my-server", name: "ping", description: "", inputSchema: {} }];
    await act(async () => fireEvent.click(button(form, "Save")));
    const entry = { id: "my-server", command: "node", args: ["server.js", "--port=1"], env: { API_KEY: " k 1 " }, enabled: true };
    expect(host.commands().slice(before)).toEqual([
      { cmd: "mcp_set_servers", args: { servers: [entry] } },
      { cmd: "mcp_get_servers", args: {} },
      { cmd: "mcp_list_tools", args: {} },
    ]);
    expect(host.state.mcpServers).toEqual([entry]);
    expect(frame().queryByText("Command")).toBeNull();
    expect(card("my-server").getByText("node server.js --port=1")).toBeTruthy();
    expect(card("my-server").getByText("1 tools loaded: ping")).toBeTruthy();
  });

  it("a preset whose id is taken shows the taken-id text and can be neither saved nor tested", async () => {
    const host = await open({ mcpServers: [files] });
    fireEvent.click(button(frame(), "Add connector"));
    fireEvent.click(button(frame(), "Filesystem"));
    expect(button(frame(), "Filesystem").title).toBe("Read and write files under one folder you choose.");
    const form = editor();
    expect((form.getByLabelText("Command") as HTMLInputElement).value).toBe("npx");
    expect((form.getByLabelText("Arguments - one per line") as HTMLTextAreaElement).value).toBe(
      "-y\n@modelcontextprotocol/server-filesystem",
    );
    expect(form.getByText("A connector called filesystem already exists.")).toBeTruthy();
    expect(button(form, "Save").disabled).toBe(true);
    expect(button(form, "Test").disabled).toBe(true);
    type(form, "Name", "Work files");
    expect(form.queryByText(/already exists/)).toBeNull();
    await act(async () => fireEvent.click(button(form, "Save")));
    expect(host.callsOf("mcp_set_servers")[0]).toEqual({
      servers: [
        { ...files, env: { TOKEN: "", REGION: "" } },
        { id: "work-files", command: "npx", args: ["-y", "@modelcontextprotocol/server-filesystem"], env: {}, enabled: true },
      ],
    });
    // The stored values survive a save of the list as read.
    expect(host.state.mcpServers[0].env).toEqual({ TOKEN: "s3cret", REGION: "eu" });
  });

  it("editing keeps blank stored values, drops removed rows, never shows the taken text, and never shows values", async () => {
    const host = await open({ mcpServers: [files, { ...files, id: "alpha", env: {} }] });
    fireEvent.click(button(card("filesystem"), "Edit"));
    const form = editor();
    expect(form.getByText("filesystem", { selector: ".vk-set-fixed-id" })).toBeTruthy();
    expect(form.queryByText(/already exists/)).toBeNull();
    const values = form.getAllByLabelText("Variable value") as HTMLInputElement[];
    expect(values.map((v) => [v.value, v.placeholder, v.type])).toEqual([
      ["", "•••••• stored - leave blank to keep", "password"],
      ["", "•••••• stored - leave blank to keep", "password"],
    ]);
    fireEvent.click(form.getAllByRole("button", { name: "Remove" })[1]);
    await act(async () => fireEvent.click(button(form, "Save")));
    expect(host.callsOf("mcp_set_servers")).toEqual([
      {
        servers: [
          { ...files, id: "alpha", env: {} },
          { ...files, env: { TOKEN: "" } },
        ],
      },
    ]);
    expect(host.state.mcpServers.find((s) => s.id === "filesystem")!.env).toEqual({ TOKEN: "s3cret" });
    // The host's answer restores the order by id.
    expect(frame().getAllByText(/^(alpha|filesystem)$/).map((e) => e.textContent)).toEqual(["alpha", "filesystem"]);
  });

  it("the switch saves the list with the connector disabled, and hides its loaded tools", async () => {
    const host = await open({
      mcpServers: [files],
      mcpTools: [
        { server: "filesystem", name: "read_file", description: "", inputSchema: {} },
        { server: "filesystem", name: "write_file", description: "", inputSchema: {} },
      ],
    });
    expect(card("filesystem").getByText("2 tools loaded: read_file, write_file")).toBeTruthy();
    host.state.mcpTools = [];
    await act(async () => fireEvent.click(card("filesystem").getByRole("switch", { name: "Enabled" })));
    expect(host.callsOf("mcp_set_servers")).toEqual([{ servers: [{ ...files, env: { TOKEN: "", REGION: "" }, enabled: false }] }]);
    expect(card("filesystem").getByRole("switch").getAttribute("aria-checked")).toBe("false");
    expect(card("filesystem").queryByText(/tools loaded/)).toBeNull();
  });

  it.each([
    [{ ok: true, tools: ["read_file"] }, "Works - 1 tool: read_file"],
    [{ ok: true, tools: ["a", "b"] }, "Works - 2 tools: a, b"],
    [{ ok: true, tools: [] }, "Works - 0 tools"],
    [{ ok: false, tools: [], error: "spawn npx: not found" }, "spawn npx: not found"],
    [{ ok: false, tools: [] }, "Didn't start."],
  ])("a test answered %j reads %s", async (result, text) => {
    const host = await open({ mcpServers: [files], mcpTestResult: result });
    await act(async () => fireEvent.click(button(card("filesystem"), "Test")));
    expect(host.callsOf("mcp_test_server")).toEqual([{ server: { ...files, env: { TOKEN: "", REGION: "" } } }]);
    expect(card("filesystem").getByText((_, e) => e?.classList.contains("vk-set-test-ok") || e?.tagName === "PRE" ? e.textContent === text : false)).toBeTruthy();
  });

  it("a test call that fails reads as a failed test; Test reads Testing… while it runs", async () => {
    const host = await open({ mcpServers: [files] });
    let finish!: () => void;
    host.shell.on("mcp_test_server", () => new Promise((_, reject) => (finish = () => reject("handshake timed out"))));
    await act(async () => fireEvent.click(button(card("filesystem"), "Test")));
    expect(button(card("filesystem"), "Testing…").disabled).toBe(true);
    await act(async () => finish());
    expect(card("filesystem").getByText("handshake timed out")).toBeTruthy();
    expect(button(card("filesystem"), "Test").disabled).toBe(false);
  });

  it("removing a connector forgets its test result; removing the last shows the empty hint", async () => {
    const host = await open({ mcpServers: [files], mcpTestResult: { ok: true, tools: [] } });
    await act(async () => fireEvent.click(button(card("filesystem"), "Test")));
    await act(async () => fireEvent.click(button(card("filesystem"), "Remove")));
    expect(host.callsOf("mcp_set_servers")).toEqual([{ servers: [] }]);
    expect(frame().getByText("No connectors yet. Add one to give Veska tools beyond the built-ins.")).toBeTruthy();
    expect(frame().queryByText(/^Works/)).toBeNull();
  });

  it("a failed save shows the host's text and keeps the list as shown; any step's failure stops the chain", async () => {
    const host = await open({ mcpServers: [files] });
    host.fail("mcp_set_servers", "mcp.json: Permission denied (os error 13)");
    await act(async () => fireEvent.click(button(card("filesystem"), "Remove")));
    expect(frame().getByText("mcp.json: Permission denied (os error 13)")).toBeTruthy();
    expect(host.callsOf("mcp_get_servers")).toHaveLength(1);
    host.fail("mcp_set_servers", null);
    host.fail("mcp_get_servers", "read failed");
    fireEvent.click(button(frame(), "Add connector"));
    type(editor(), "Name", "x");
    type(editor(), "Command", "x");
    await act(async () => fireEvent.click(button(editor(), "Save")));
    expect(frame().getByText("read failed")).toBeTruthy();
    expect(frame().queryByText(/Permission denied/)).toBeNull();
    expect(host.callsOf("mcp_list_tools")).toHaveLength(1);
  });

  it("gives a Linux folder as the example of the arguments", async () => {
    await open();
    fireEvent.click(button(frame(), "Add connector"));
    expect((editor().getByLabelText("Arguments - one per line") as HTMLTextAreaElement).placeholder).toBe(
      "-y\n@modelcontextprotocol/server-filesystem\n/home/me/Documents",
    );
  });

  it("names the configuration file", async () => {
    await open();
    const line = frame().getByText("/home/me/.local/share/veska/mcp.json").parentElement!;
    expect(line.textContent).toBe(
      "Saved to /home/me/.local/share/veska/mcp.json - the same format Claude Desktop uses, if you would rather edit the file.",
    );
  });
});
