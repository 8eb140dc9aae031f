import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { Agent } from "../domain";
import { makeSettingsHost, type ControlPlaneReplies } from "../testing/settingsHost";

afterEach(cleanup);

const scout: Agent = { id: "a-1", name: "Scout", persona: "  Finds things.  ", enabledTools: null, createdAt: 5 };
const scribe: Agent = { id: "a-2", name: "Scribe", persona: "", enabledTools: ["remember"], createdAt: 6 };

async function open(state: Parameters<typeof makeSettingsHost>[0] = {}, replies: ControlPlaneReplies = {}) {
  const host = makeSettingsHost(state, replies);
  host.render();
  await screen.findByRole("heading", { name: "Agents" });
  await act(async () => {});
  return host;
}

function agentsFrame() {
  return within(screen.getByRole("region", { name: "Agents" }));
}

function publishForm() {
  return within(agentsFrame().getByPlaceholderText("One-line description for the library").closest(".vk-set-editor") as HTMLElement);
}

function cardOf(name: string) {
  return within(agentsFrame().getByText(name).closest(".vk-card") as HTMLElement);
}

describe("agents", () => {
  it("lists each agent with its persona and tool count", async () => {
    await open({ agents: { agents: [scout, scribe], activeId: null } });
    expect(agentsFrame().getByText("Finds things. · all tools")).toBeTruthy();
    expect(agentsFrame().getByText("No persona · 1 tools")).toBeTruthy();
  });

  it("shows the empty hint only while the new-agent form is closed", async () => {
    await open();
    expect(agentsFrame().getByText("No agents yet - Veska answers as itself.")).toBeTruthy();
    fireEvent.click(agentsFrame().getByRole("button", { name: "New agent" }));
    expect(agentsFrame().queryByText("No agents yet - Veska answers as itself.")).toBeNull();
    expect(agentsFrame().queryByRole("button", { name: "New agent" })).toBeNull();
  });

  it("creates an agent with a narrowed tool list and saves the whole file", async () => {
    const host = await open({
      agents: { agents: [scout], activeId: "a-1" },
      mcpTools: [{ server: "files", name: "read_file", description: "", inputSchema: {} }],
    });
    fireEvent.click(agentsFrame().getByRole("button", { name: "New agent" }));
    const save = agentsFrame().getByRole("button", { name: "Save" }) as HTMLButtonElement;
    fireEvent.change(agentsFrame().getByPlaceholderText("Agent name"), { target: { value: "   " } });
    expect(save.disabled).toBe(true);
    fireEvent.change(agentsFrame().getByPlaceholderText("Agent name"), { target: { value: "  Reader " } });
    fireEvent.change(agentsFrame().getByPlaceholderText("Persona - how this agent should behave"), {
      target: { value: " Reads files. " },
    });
    fireEvent.click(agentsFrame().getByRole("checkbox", { name: "All tools" }));
    const picks = agentsFrame()
      .getAllByRole("checkbox")
      .slice(1)
      .map((c) => c.parentElement!.textContent);
    expect(picks).toEqual([
      "calculate",
      "get_datetime",
      "remember",
      "schedule_task",
      "list_scheduled_tasks",
      "cancel_scheduled_task",
      "files__read_file",
    ]);
    fireEvent.click(agentsFrame().getByRole("checkbox", { name: "files__read_file" }));
    fireEvent.click(agentsFrame().getByRole("checkbox", { name: "remember" }));
    fireEvent.click(save);
    const reader: Agent = {
      id: "00000000-0000-4000-8000-000000000001",
      name: "Reader",
      persona: "Reads files.",
      enabledTools: ["files__read_file", "remember"],
      createdAt: host.deps.clock.now(),
    };
    expect(host.callsOf("agents_save")).toEqual([{ payload: { agents: [scout, reader], activeId: "a-1" } }]);
    expect(agentsFrame().getByText("Reads files. · 2 tools")).toBeTruthy();
  });

  it("edits in place keeping id and creation time; no tools left reads 0 tools", async () => {
    const host = await open({ agents: { agents: [scout, scribe], activeId: null } });
    fireEvent.click(cardOf("Scribe").getByRole("button", { name: "Edit" }));
    fireEvent.click(agentsFrame().getByRole("checkbox", { name: "remember" }));
    fireEvent.change(agentsFrame().getByDisplayValue("Scribe"), { target: { value: "Scribe 2" } });
    fireEvent.click(agentsFrame().getByRole("button", { name: "Save" }));
    expect(host.callsOf("agents_save")).toEqual([
      { payload: { agents: [scout, { ...scribe, name: "Scribe 2", enabledTools: [] }], activeId: null } },
    ]);
    expect(agentsFrame().getByText("No persona · 0 tools")).toBeTruthy();
    expect(agentsFrame().queryByRole("button", { name: "Save" })).toBeNull();
  });

  it("deleting the active agent clears the active id; two quick deletes both count", async () => {
    const host = await open({ agents: { agents: [scout, scribe], activeId: "a-2" } });
    fireEvent.click(cardOf("Scribe").getByRole("button", { name: "Delete" }));
    fireEvent.click(cardOf("Scout").getByRole("button", { name: "Delete" }));
    expect(host.callsOf("agents_save")).toEqual([
      { payload: { agents: [scout], activeId: null } },
      { payload: { agents: [], activeId: null } },
    ]);
  });

  it("tells of an agent's deletion once it is saved, and not when the host refuses it", async () => {
    const host = makeSettingsHost({ agents: { agents: [scout, scribe], activeId: null } });
    const deleted: string[] = [];
    host.render({ onAgentDeleted: (id) => deleted.push(id) });
    await screen.findByRole("heading", { name: "Agents" });
    host.fail("agents_save", "Permission denied (os error 13)");
    await act(async () => fireEvent.click(cardOf("Scribe").getByRole("button", { name: "Delete" })));
    expect(deleted).toEqual([]);
    host.fail("agents_save", null);
    await act(async () => fireEvent.click(cardOf("Scout").getByRole("button", { name: "Delete" })));
    expect(deleted).toEqual(["a-1"]);
  });

  it("Edit and Publish replace each other under a card", async () => {
    await open({ agents: { agents: [scout], activeId: null } });
    fireEvent.click(cardOf("Scout").getByRole("button", { name: "Edit" }));
    expect(agentsFrame().getByPlaceholderText("Agent name")).toBeTruthy();
    fireEvent.click(cardOf("Scout").getByRole("button", { name: "Publish" }));
    expect(agentsFrame().queryByPlaceholderText("Agent name")).toBeNull();
    expect(agentsFrame().getByPlaceholderText("One-line description for the library")).toBeTruthy();
    fireEvent.click(cardOf("Scout").getByRole("button", { name: "Publish" }));
    expect(agentsFrame().queryByPlaceholderText("One-line description for the library")).toBeNull();
  });

  it("a save the host refuses shows the host's words until a later save succeeds", async () => {
    const host = await open({ agents: { agents: [scout, scribe], activeId: null } });
    host.fail("agents_save", "Permission denied (os error 13)");
    await act(async () => fireEvent.click(cardOf("Scribe").getByRole("button", { name: "Delete" })));
    expect(agentsFrame().getByText("Permission denied (os error 13)")).toBeTruthy();
    host.fail("agents_save", null);
    await act(async () => fireEvent.click(cardOf("Scout").getByRole("button", { name: "Delete" })));
    expect(agentsFrame().queryByText("Permission denied (os error 13)")).toBeNull();
  });
});

describe("publishing and templates", () => {
  it("publishes the agent's template, shared with the organisation only when asked", async () => {
    const published: unknown[] = [];
    const host = await open(
      { agents: { agents: [scribe], activeId: null }, org: { orgId: "org-9", joinCode: "J" } },
      {
        "POST /v1/templates": (body) => (published.push(body), { body: { ok: true } }),
        "GET /v1/templates": () => ({ body: { templates: [] } }),
      },
    );
    fireEvent.click(cardOf("Scribe").getByRole("button", { name: "Publish" }));
    fireEvent.click(agentsFrame().getByRole("checkbox", { name: "Share with my organisation only" }));
    await act(async () => fireEvent.click(publishForm().getByRole("button", { name: "Publish" })));
    expect(published).toEqual([
      {
        deviceId: "a1b2c3d4e5f6",
        timestamp: host.deps.clock.now(),
        signature: `signed:veska-template|a1b2c3d4e5f6|${host.deps.clock.now()}`,
        template: { name: "Scribe", description: "Scribe", persona: "", tools: ["remember"], schedules: [], orgOnly: true },
      },
    ]);
    expect(agentsFrame().queryByPlaceholderText("One-line description for the library")).toBeNull();
    expect(host.requests.filter((r) => r.path === "/v1/templates" && r.method === "GET")).toHaveLength(2);
  });

  it("offers no organisation box outside an organisation and shows a failed publish beside the button", async () => {
    await open({ agents: { agents: [scout], activeId: null } }, { "POST /v1/templates": () => ({ status: 500 }) });
    fireEvent.click(cardOf("Scout").getByRole("button", { name: "Publish" }));
    expect(agentsFrame().queryByRole("checkbox", { name: "Share with my organisation only" })).toBeNull();
    await act(async () => fireEvent.click(publishForm().getByRole("button", { name: "Publish" })));
    expect(agentsFrame().getByText("template service 500")).toBeTruthy();
    expect((publishForm().getByRole("button", { name: "Publish" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("shows a failed list with its message and clears it after a good refresh", async () => {
    let fail = true;
    await open({}, {
      "GET /v1/templates": () =>
        fail ? { status: 503 } : { body: { templates: [{ id: "t1", name: "Planner", description: "Plans", persona: "" }] } },
    });
    const templates = within(screen.getByRole("region", { name: "Templates" }));
    expect(templates.getByText("Couldn’t load templates: template service 503")).toBeTruthy();
    fail = false;
    await act(async () => fireEvent.click(templates.getByRole("button", { name: "Refresh" })));
    expect(templates.queryByText(/Couldn’t load templates/)).toBeNull();
    expect(templates.getByText("Plans · 0 installs")).toBeTruthy();
  });

  it("installs a template as an agent with all tools and adds its schedules", async () => {
    const host = await open(
      { agents: { agents: [scout], activeId: "a-1" } },
      {
        "GET /v1/templates": () => ({
          body: {
            templates: [
              {
                id: "t1",
                name: "Coach",
                description: "Keeps you moving",
                installs: 3,
                persona: "Encourages.",
                schedules: [{ prompt: "Stretch", everyMinutes: 60 }, { prompt: "Plan the week" }],
              },
            ],
          },
        }),
      },
    );
    const templates = within(screen.getByRole("region", { name: "Templates" }));
    expect(templates.getByText("Keeps you moving · 3 installs")).toBeTruthy();
    await act(async () => fireEvent.click(templates.getByRole("button", { name: "Install" })));
    const now = host.deps.clock.now();
    const coach: Agent = { id: "00000000-0000-4000-8000-000000000001", name: "Coach", persona: "Encourages.", enabledTools: null, createdAt: now };
    expect(host.callsOf("agents_save")).toEqual([{ payload: { agents: [scout, coach], activeId: "a-1" } }]);
    expect(host.callsOf("schedules_add")).toEqual([
      { schedule: { id: "00000000-0000-4000-8000-000000000002", prompt: "Stretch", everyMinutes: 60, lastRunMs: now } },
      { schedule: { id: "00000000-0000-4000-8000-000000000003", prompt: "Plan the week", atMs: now } },
    ]);
    fireEvent.click(screen.getAllByRole("button", { name: "Memory & Schedules" })[0]);
    expect(screen.getByText("Every 60 min")).toBeTruthy();
    expect(screen.getByText("Plan the week")).toBeTruthy();
  });

  it("a schedule the host refuses while installing is reported and not listed", async () => {
    const host = await open({}, {
      "GET /v1/templates": () => ({
        body: { templates: [{ id: "t1", name: "Coach", description: "", persona: "", schedules: [{ prompt: "Stretch", everyMinutes: 60 }] }] },
      }),
    });
    host.fail("schedules_add", "schedules.json: Permission denied (os error 13)");
    const templates = within(screen.getByRole("region", { name: "Templates" }));
    await act(async () => fireEvent.click(templates.getByRole("button", { name: "Install" })));
    expect(templates.getByText("schedules.json: Permission denied (os error 13)")).toBeTruthy();
    expect(host.callsOf("agents_save")).toHaveLength(1);
    fireEvent.click(screen.getAllByRole("button", { name: "Memory & Schedules" })[0]);
    expect(screen.getByText("No scheduled tasks.")).toBeTruthy();
  });
});
