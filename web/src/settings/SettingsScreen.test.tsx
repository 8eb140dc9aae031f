import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { settingsSections } from "./sections";
import { makeSettingsHost } from "../testing/settingsHost";
import { TELEGRAM_POLL_MS } from "./useTelegramConfig";

afterEach(cleanup);

const readsOnOpen = [
  "agents_get",
  "get_control_plane_url",
  "get_device_info",
  "get_provider_accounts",
  "get_settings",
  "mcp_config_path",
  "mcp_get_servers",
  "mcp_list_tools",
  "memory_read",
  "org_get",
  "schedules_list",
  "sign_message",
  "telegram_get_config",
];

function sidebarNav() {
  return screen.getByRole("complementary");
}

describe("settings frame", () => {
  it("reads every record once on opening, changes nothing, and lists the seven sections in order", async () => {
    const host = makeSettingsHost();
    host.render();
    await screen.findByRole("heading", { name: "Agents" });
    expect([...new Set(host.commands().map((c) => c.cmd))].sort()).toEqual(readsOnOpen);
    expect(host.callsOf("get_settings")).toEqual([{}]);
    expect(host.callsOf("telegram_get_config")).toHaveLength(1);
    // Eligibility, policy and templates each asked the control plane once.
    expect(host.requests.map((r) => `${r.method} ${r.path}`).sort()).toEqual([
      "GET /v1/devices/a1b2c3d4e5f6/policy",
      "GET /v1/me/eligibility",
      "GET /v1/templates",
    ]);
    const labels = within(sidebarNav())
      .getAllByRole("button")
      .map((b) => b.textContent);
    expect(labels).toEqual(settingsSections.map((s) => s.label));
    expect(labels).toEqual(["Assistant", "Accounts", "Tools", "Channels", "Memory & Schedules", "Sharing", "Organisation"]);
    expect(within(sidebarNav()).getByText("Settings")).toBeTruthy();
    expect(within(sidebarNav()).getByText("Veska for Linux")).toBeTruthy();
  });

  it("shows nothing of the sections until the contribution settings have been read", async () => {
    const host = makeSettingsHost();
    let answer!: () => void;
    const gate = new Promise<void>((resolve) => (answer = resolve));
    host.shell.on("get_settings", async () => {
      await gate;
      return host.state.settings;
    });
    host.render();
    await act(async () => {});
    expect(screen.queryByRole("heading", { name: "Agents" })).toBeNull();
    expect(screen.queryByRole("combobox")).toBeNull();
    await act(async () => answer());
    expect(await screen.findByRole("heading", { name: "Agents" })).toBeTruthy();
  });

  it.each([
    [{ deviceId: "a1b2c3d4e5f6", registered: true }, "A1", "Device a1b2c3d4", "registered with the network"],
    [{ deviceId: "unregistered", registered: false }, "\u2013", "This device", "not registered"],
  ])("the device card of %j", async (device, initials, name, role) => {
    const host = makeSettingsHost({ deviceInfo: device });
    host.render();
    const card = within(sidebarNav());
    expect(await card.findByText(initials)).toBeTruthy();
    expect(card.getByText(name)).toBeTruthy();
    expect(card.getByText(role)).toBeTruthy();
  });

  it("has no device card when the device info cannot be read", async () => {
    const host = makeSettingsHost();
    host.fail("get_device_info", "no device");
    host.render();
    await screen.findByRole("heading", { name: "Agents" });
    expect(within(sidebarNav()).queryByText(/^Device /)).toBeNull();
  });

  it("switches sections from the sidebar and from the narrow window's list", async () => {
    const host = makeSettingsHost();
    host.render({ initialSection: "tools" });
    await screen.findByRole("heading", { name: "Built-in tools" });
    fireEvent.click(within(sidebarNav()).getByRole("button", { name: "Sharing" }));
    expect(screen.getByRole("heading", { name: "Help power Veska" })).toBeTruthy();
    const select = screen.getByRole("combobox", { name: "Settings section" }) as HTMLSelectElement;
    expect([...select.options].map((o) => o.textContent)).toEqual(settingsSections.map((s) => s.label));
    expect(select.value).toBe("sharing");
    fireEvent.change(select, { target: { value: "org" } });
    expect(screen.getByRole("heading", { name: "Organisation" })).toBeTruthy();
  });

  it("every new section request opens the requested section, even the one asked for before", async () => {
    const host = makeSettingsHost();
    const view = host.render({ initialSection: "memory", sectionRequest: 1 });
    await screen.findByRole("heading", { name: "Memory" });
    fireEvent.click(within(sidebarNav()).getByRole("button", { name: "Accounts" }));
    view.rerender(host.element({ initialSection: "memory", sectionRequest: 1 }));
    expect(screen.getByRole("heading", { name: "Connected accounts" })).toBeTruthy();
    view.rerender(host.element({ initialSection: "memory", sectionRequest: 2 }));
    expect(screen.getByRole("heading", { name: "Memory" })).toBeTruthy();
    // Opened without a section: the assistant.
    view.unmount();
    makeSettingsHost().render();
    expect(await screen.findByRole("heading", { name: "Agents" })).toBeTruthy();
  });

  it("reads the Telegram configuration every 3000 ms while shown, and not after", async () => {
    const host = makeSettingsHost();
    const view = host.render({ initialSection: "channels" });
    await screen.findByRole("heading", { name: "Telegram" });
    const reads = () => host.callsOf("telegram_get_config").length;
    expect(reads()).toBe(1);
    await act(async () => host.deps.clock.advance(TELEGRAM_POLL_MS - 1));
    expect(reads()).toBe(1);
    await act(async () => host.deps.clock.advance(1));
    expect(reads()).toBe(2);
    await act(async () => host.deps.clock.advance(2 * TELEGRAM_POLL_MS));
    expect(reads()).toBe(4);
    view.unmount();
    host.deps.clock.advance(10 * TELEGRAM_POLL_MS);
    expect(reads()).toBe(4);
    expect(host.deps.clock.pendingCount).toBe(0);
  });
});
