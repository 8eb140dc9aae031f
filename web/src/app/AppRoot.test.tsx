import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ChatMessage, Conversation, EngineState, EngineStatus, Schedule } from "../domain";
import { CONVERSATIONS_KEY, createConversationStore } from "../conversations";
import { PageServicesProvider } from "../services";
import { testPageServices } from "../testing/pageServices";
import { makeSettingsHost, type ControlPlaneReplies, type SettingsHostState } from "../testing/settingsHost";
import { ScreenBoundary } from "../ui";
import { AppRoot } from "./AppRoot";

afterEach(cleanup);

interface RootOptions {
  /** A string: the host's error text for `terms_accepted`. */
  terms?: boolean | Promise<boolean> | { refused: string };
  engine?: EngineStatus;
  state?: Partial<SettingsHostState>;
  stored?: Conversation[];
  replies?: ControlPlaneReplies;
}

function renderRoot({ terms = true, engine = { state: "stopped" }, state = {}, stored, replies }: RootOptions = {}) {
  const host = makeSettingsHost(state, replies);
  let engineNow = engine;
  host.shell.on("terms_accepted", () => {
    if (typeof terms === "object" && "refused" in terms) throw terms.refused;
    return terms;
  });
  host.shell.on("accept_terms", () => null);
  host.shell.on("engine_status", () => engineNow);
  host.shell.on("start_engine", () => {
    engineNow = { state: "starting" };
    return engineNow;
  });
  if (stored) host.deps.memory.setItem(CONVERSATIONS_KEY, JSON.stringify(stored));
  const node = vi.fn<(getter: () => EngineStatus) => void>();
  const telegram = vi.fn<(getter: () => EngineStatus, policy: () => { allowProviderAccounts?: boolean } | null) => void>();
  const services = testPageServices(host.deps, host.shell, { startComputeNode: node, startTelegramBridge: telegram });
  const view = render(
    <StrictMode>
      <ScreenBoundary title="Veska hit a problem it can’t show." actionLabel="Reload" onAction={() => {}}>
        <PageServicesProvider services={services}>
          <AppRoot />
        </PageServicesProvider>
      </ScreenBoundary>
    </StrictMode>,
  );
  const count = (cmd: string) => host.callsOf(cmd).length;
  return { host, node, telegram, view, count };
}

const layoutShown = () => screen.findByRole("button", { name: "Settings" });

describe("start-up", () => {
  it("shows nothing until the terms answer, then the terms alone; accepting leads to the layout, starts the engine and reaches the control plane", async () => {
    let answer!: (accepted: boolean) => void;
    const { view, count, node, host } = renderRoot({ terms: new Promise((r) => (answer = r)) });
    await waitFor(() => expect(count("mcp_list_tools")).toBeGreaterThan(0));
    expect(view.container.innerHTML).toBe("");
    await act(async () => answer(false));
    const agree = await screen.findByRole("button", { name: "Agree and start using Veska" });
    await waitFor(() => expect(count("get_settings")).toBeGreaterThan(0));
    expect(screen.queryByRole("button", { name: "Settings" })).toBeNull();
    expect(count("engine_status")).toBe(0);
    expect(node).not.toHaveBeenCalled();
    // The device is registered, yet nothing goes to the control plane before the terms are accepted.
    const sent = () => host.requests.map((r) => `${r.method} ${r.path}`);
    expect(sent()).toEqual([]);
    fireEvent.click(agree);
    await layoutShown();
    expect(count("accept_terms")).toBe(1);
    await waitFor(() => expect(count("start_engine")).toBe(1));
    expect(node).toHaveBeenCalledTimes(1);
    await waitFor(() =>
      expect([...new Set(sent())].sort()).toEqual(["GET /v1/devices/a1b2c3d4e5f6/policy", "GET /v1/me/eligibility"]),
    );
  });

  it("says so, with the host's words and a way to reload, when the host cannot tell whether the terms were accepted", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { count } = renderRoot({ terms: { refused: "terms: the data folder cannot be read" } });
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toBe("Veska hit a problem it can’t show.terms: the data folder cannot be readReload");
    expect(screen.queryByRole("button", { name: "Agree and start using Veska" })).toBeNull();
    expect(count("engine_status")).toBe(0);
  });

  it.each<[EngineState, number]>([
    ["stopped", 1],
    ["downloading", 0],
    ["starting", 0],
    ["ready", 0],
    ["error", 0],
  ])("with the engine %s: engine_status once, start_engine %i times, each loop once", async (state, starts) => {
    const { count, node, telegram, host } = renderRoot({ engine: { state, ...(state === "ready" ? { baseUrl: "http://127.0.0.1:1" } : {}) } });
    await layoutShown();
    await waitFor(() => expect(count("engine_status")).toBe(1));
    // Give a wrongly started engine the chance to show up.
    await act(async () => {});
    expect(count("start_engine")).toBe(starts);
    expect(node).toHaveBeenCalledTimes(1);
    expect(telegram).toHaveBeenCalledTimes(1);
    // Both loops read the engine status as it is now, not as it was when they started.
    const getter = node.mock.calls[0][0];
    expect(telegram.mock.calls[0][0]).toBe(getter);
    await waitFor(() => expect(getter().state).toBe(state));
    act(() => host.shell.emit("engine-status", { state: "error", detail: "gone" }));
    expect(getter()).toEqual({ state: "error", detail: "gone" });
    await waitFor(() => expect(document.querySelector(".vk-status-main")?.textContent).toBe("Engine error: gone"));
  });

  it("hands the Telegram bridge the device policy as the root holds it", async () => {
    const { telegram } = renderRoot({
      replies: { "GET /v1/devices/a1b2c3d4e5f6/policy": () => ({ body: { policy: { allowProviderAccounts: false } } }) },
    });
    await layoutShown();
    await waitFor(() => expect(telegram).toHaveBeenCalledTimes(1));
    const policy = telegram.mock.calls[0][1];
    await waitFor(() => expect(policy()).toEqual({ allowProviderAccounts: false }));
  });

  it("drops its event subscriptions when taken down", async () => {
    const { host, view } = renderRoot();
    await layoutShown();
    await waitFor(() => expect(host.shell.listenerCount("schedule-due")).toBe(1));
    expect(host.shell.listenerCount("engine-status")).toBe(1);
    expect(host.shell.listenerCount("mcp-changed")).toBe(1);
    view.unmount();
    await waitFor(() => expect(host.shell.listenerCount("engine-status")).toBe(0));
    expect(host.shell.listenerCount("mcp-changed")).toBe(0);
    expect(host.shell.listenerCount("schedule-due")).toBe(0);
  });
});

describe("palette shortcut", () => {
  it("toggles with Control or Command and k in either case, also from the composer", async () => {
    renderRoot();
    await layoutShown();
    const composer = screen.getByPlaceholderText("Ask Veska anything…");
    const palette = () => screen.queryByPlaceholderText("Search commands…");
    for (const press of [{ ctrlKey: true, key: "k" }, { metaKey: true, key: "K" }]) {
      expect(fireEvent.keyDown(composer, press)).toBe(false);
      expect(palette()).not.toBeNull();
      fireEvent.keyDown(palette()!, press);
      expect(palette()).toBeNull();
    }
    fireEvent.keyDown(composer, { key: "k" });
    fireEvent.keyDown(composer, { altKey: true, key: "k" });
    expect(palette()).toBeNull();
  });

  it("opens from the sidebar button and runs a command", async () => {
    const { count } = renderRoot();
    await layoutShown();
    fireEvent.click(screen.getByRole("button", { name: /Search & commands/ }));
    fireEvent.change(screen.getByPlaceholderText("Search commands…"), { target: { value: "clear mem" } });
    fireEvent.keyDown(screen.getByPlaceholderText("Search commands…"), { key: "Enter" });
    expect(screen.queryByPlaceholderText("Search commands…")).toBeNull();
    await waitFor(() => expect(count("memory_write")).toBe(1));
  });
});

describe("status line and empty state", () => {
  it("shows the schedules, the account for hard tasks and disables the examples while the engine downloads", async () => {
    const schedule: Schedule = { id: "s1", prompt: "p", everyMinutes: 5 };
    renderRoot({
      engine: { state: "downloading" },
      state: {
        schedules: [schedule],
        providerAccounts: [
          { provider: "anthropic", authType: "api-key", connectedAt: 1 },
          { provider: "openai", authType: "api-key", apiKey: "k", connectedAt: 1 },
        ],
      },
    });
    await screen.findByText("1 scheduled task");
    screen.getByText("answering on this computer, hard tasks via your OpenAI account");
    await waitFor(() => expect(document.querySelector(".vk-status-main")?.textContent).toBe("Downloading model… "));
    expect((screen.getByRole("button", { name: "What's 17% of 4,320?" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByPlaceholderText("Ask Veska anything…") as HTMLTextAreaElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "1 scheduled task" }));
    await screen.findByRole("button", { name: "Back to chat" });
  });
});

describe("texts on this computer", () => {
  it("speak of your computer and Ctrl+K, in the layout, the palette button and the empty state", async () => {
    renderRoot({ engine: { state: "ready", baseUrl: "http://127.0.0.1:1" } });
    await layoutShown();
    await screen.findByText("Running on your computer");
    screen.getByText("Running on your computer. Every answer shows where it ran.");
    screen.getByText(/Press Ctrl\+K for everything else\./);
    await screen.findByText("answering on this computer");
    expect(screen.getByRole("button", { name: /Search & commands/ }).textContent).toContain("Ctrl+K");
    fireEvent.click(screen.getByRole("button", { name: "Collapse sidebar" }));
    expect(screen.getByRole("button", { name: "Search and commands" }).getAttribute("title")).toBe("Search & commands (Ctrl+K)");
    const page = document.body.innerHTML;
    expect(page).not.toMatch(/\bMac\b|⌘/);
  });

  it.each([
    ["Tools", /^Programs on this computer that give Veska extra tools/],
    ["Memory & Schedules", /^Lasting facts Veska has saved about you\. They are stored only on this computer/],
    ["Sharing", /Your computer only ever serves within the limits below\.$/],
    ["Organisation", /which models, regions and accounts this computer is allowed to use\.$/],
  ])("the settings say Veska for Linux, and %s speaks of this computer", async (section, text) => {
    renderRoot();
    await layoutShown();
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    await screen.findByText("Veska for Linux");
    fireEvent.click(screen.getByRole("button", { name: section }));
    await screen.findByText(text);
    expect(document.body.innerHTML).not.toMatch(/\b(this|your|This|Your) Mac\b|⌘/);
  });
});

describe("settings", () => {
  it("re-reads the shared records when the settings close, so a new agent reaches the picker only then", async () => {
    const { host, count } = renderRoot();
    await layoutShown();
    await waitFor(() => expect(count("agents_get")).toBeGreaterThan(0));
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    await screen.findByRole("button", { name: "Back to chat" });
    // Another writer adds an agent while the screen is open.
    host.state.agents = {
      agents: [{ id: "a1", name: "Researcher", persona: "", enabledTools: null, createdAt: 1 }],
      activeId: "a1",
    };
    const readsBefore = count("get_provider_accounts");
    expect(screen.getByRole("button", { expanded: false }).textContent).toBe("Veska▾");
    fireEvent.click(screen.getByRole("button", { name: "Back to chat" }));
    await waitFor(() => expect(screen.getByRole("button", { expanded: false }).textContent).toBe("Researcher▾"));
    expect(count("get_provider_accounts")).toBe(readsBefore + 1);
  });
});

describe("unfinished answers", () => {
  it("are settled when the page starts, without moving in the list", async () => {
    const unfinished: ChatMessage = {
      id: "a",
      role: "assistant",
      content: "",
      pending: true,
      steps: [{ id: "s1", name: "remember", label: "", args: {}, status: "awaiting" }],
    };
    const stored: Conversation[] = [
      { id: "new", title: "n", createdAt: 1, updatedAt: 9, messages: [{ id: "u", role: "user", content: "x" }], agentId: null },
      { id: "old", title: "o", createdAt: 1, updatedAt: 5, messages: [{ id: "u", role: "user", content: "y" }, unfinished], agentId: null },
    ];
    const { host } = renderRoot({ stored });
    await layoutShown();
    const saved = createConversationStore(host.deps.memory).list();
    expect(saved.map((c) => c.id)).toEqual(["new", "old"]);
    expect(saved[1].messages[1]).toMatchObject({ pending: false, steps: [{ status: "stopped" }] });
    expect(saved[1].updatedAt).toBe(5);
    fireEvent.click(screen.getByText("o"));
    expect(document.querySelectorAll(".vk-approval")).toHaveLength(0);
  });

  it("are settled when the page goes away", async () => {
    const answer: ChatMessage = {
      id: "a",
      role: "assistant",
      content: "",
      pending: true,
      steps: [
        { id: "s1", name: "remember", label: "", args: {}, status: "awaiting" },
        { id: "s2", name: "calculate", label: "", args: {}, status: "running" },
      ],
    };
    const stored: Conversation[] = [
      { id: "c1", title: "t", createdAt: 1, updatedAt: 1, messages: [{ id: "u", role: "user", content: "hi" }, answer], agentId: null },
    ];
    const { host } = renderRoot({ stored });
    await layoutShown();
    fireEvent.click(await screen.findByText("t"));
    act(() => {
      window.dispatchEvent(new Event("pagehide"));
    });
    const saved = JSON.parse(host.deps.memory.getItem(CONVERSATIONS_KEY)!) as Conversation[];
    const settled = saved[0].messages[1];
    expect(settled.pending).toBe(false);
    expect(settled.steps!.map((s) => [s.status, s.error])).toEqual([
      ["stopped", undefined],
      ["failed", "Interrupted."],
    ]);
  });
});
