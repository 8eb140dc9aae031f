import { act, cleanup, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { SettingsSectionId } from "./sections";
import { makeSettingsHost } from "../testing/settingsHost";
import { TELEGRAM_POLL_MS } from "./useTelegramConfig";

afterEach(cleanup);

const refusal = (file: string) =>
  `${file}: a protected value cannot be opened with the store key from the key file /home/me/.config/app.veska.desktop/store.key (the file is left unchanged)`;

async function openFailing(section: SettingsSectionId, title: string, read: string, error: string) {
  const host = makeSettingsHost({
    providerAccounts: [{ provider: "openai", authType: "api-key", apiKey: "sk-1", connectedAt: 1 }],
    org: { orgId: "org-acme", joinCode: "C" },
    telegram: { botToken: "123:abcd", enabled: true },
  });
  host.fail(read, error);
  host.render({ initialSection: section });
  await screen.findByRole("heading", { name: title });
  await act(async () => {});
  return { host, frame: within(screen.getByRole("region", { name: title })) };
}

describe("a stored record that cannot be read", () => {
  it.each([
    ["accounts", "Connected accounts", "get_provider_accounts", "providers.json"],
    ["channels", "Telegram", "telegram_get_config", "telegram.json"],
    ["org", "Organisation", "org_get", "org.json"],
  ] as const)("%s: shows the host's words and offers nothing that would write over it", async (section, title, read, file) => {
    const { host, frame } = await openFailing(section, title, read, refusal(file));
    expect(frame.getByText(refusal(file))).toBeTruthy();
    expect(frame.queryAllByRole("textbox")).toEqual([]);
    expect(frame.queryAllByRole("button")).toEqual([]);
    expect(frame.queryByPlaceholderText(/API key|Bot token|Join code/)).toBeNull();
    expect(host.commands().filter((c) => /^set_|_set(_|$)|_clear$/.test(c.cmd))).toEqual([]);
  });

  it("Telegram shows the configuration again once a later read answers", async () => {
    const { host, frame } = await openFailing("channels", "Telegram", "telegram_get_config", refusal("telegram.json"));
    host.fail("telegram_get_config", null);
    await act(async () => host.deps.clock.advance(TELEGRAM_POLL_MS));
    expect(frame.getByText("Bot token ••••abcd")).toBeTruthy();
    expect(frame.queryByText(refusal("telegram.json"))).toBeNull();
  });
});
