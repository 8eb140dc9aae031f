import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { ProviderAccount } from "../domain";
import { makeSettingsHost } from "../testing/settingsHost";

afterEach(cleanup);

const openaiKey: ProviderAccount = { provider: "openai", authType: "api-key", apiKey: "sk-1", connectedAt: 1 };
const anthropicToken: ProviderAccount = { provider: "anthropic", authType: "subscription-token", token: "t-1", connectedAt: 2 };

async function open(accounts: ProviderAccount[] = []) {
  const host = makeSettingsHost({ providerAccounts: accounts });
  host.render({ initialSection: "accounts" });
  await screen.findByRole("heading", { name: "Connected accounts" });
  await act(async () => {});
  return host;
}

function row(label: string) {
  return within(screen.getByText(label).closest(".vk-card") as HTMLElement);
}

describe("connected accounts", () => {
  it("shows the texts as given, the subscription help only with Subscription chosen", async () => {
    await open();
    expect(
      screen.getByText(
        "Subscription tokens are issued for each provider’s own CLI. Using them here isn’t officially supported and may stop working.",
      ),
    ).toBeTruthy();
    const anthropic = row("Anthropic");
    expect(anthropic.getByPlaceholderText("API key")).toBeTruthy();
    expect(anthropic.queryByText(/setup-token/)).toBeNull();
    fireEvent.click(anthropic.getByRole("button", { name: "Subscription" }));
    expect(anthropic.getByPlaceholderText("Subscription token")).toBeTruthy();
    expect(
      anthropic.getByText(
        "Run `claude setup-token` and paste the result. Anthropic currently rejects these outside its own CLI, so Veska will fall back to your computer.",
      ),
    ).toBeTruthy();
    fireEvent.click(row("OpenAI").getByRole("button", { name: "Subscription" }));
    expect(row("OpenAI").getByText("Paste the access token from your Codex CLI login.")).toBeTruthy();
  });

  it("connect puts the new account last, replacing the provider's own and keeping the other's", async () => {
    const host = await open([{ ...anthropicToken }, openaiKey]);
    expect(row("Anthropic").getByText("Connected · Subscription")).toBeTruthy();
    expect(row("OpenAI").getByText("Connected · API key")).toBeTruthy();
    await act(async () => fireEvent.click(row("Anthropic").getByRole("button", { name: "Disconnect" })));
    expect(host.callsOf("set_provider_accounts")).toEqual([{ accounts: [openaiKey] }]);
    const anthropic = row("Anthropic");
    const connect = anthropic.getByRole("button", { name: "Connect" }) as HTMLButtonElement;
    fireEvent.change(anthropic.getByPlaceholderText("API key"), { target: { value: "   " } });
    expect(connect.disabled).toBe(true);
    fireEvent.change(anthropic.getByPlaceholderText("API key"), { target: { value: "  sk-ant-9 " } });
    await act(async () => fireEvent.click(connect));
    expect(host.callsOf("set_provider_accounts")[1]).toEqual({
      accounts: [openaiKey, { provider: "anthropic", authType: "api-key", apiKey: "sk-ant-9", connectedAt: host.deps.clock.now() }],
    });
    expect(row("Anthropic").getByText("Connected · API key")).toBeTruthy();
  });

  it("a subscription token goes as `token`; disconnect removes every account of that provider", async () => {
    const second: ProviderAccount = { ...openaiKey, apiKey: "sk-2", connectedAt: 3 };
    const host = await open([openaiKey, anthropicToken, second]);
    await act(async () => fireEvent.click(row("OpenAI").getByRole("button", { name: "Disconnect" })));
    expect(host.callsOf("set_provider_accounts")).toEqual([{ accounts: [anthropicToken] }]);
    const openai = row("OpenAI");
    fireEvent.click(openai.getByRole("button", { name: "Subscription" }));
    fireEvent.change(openai.getByPlaceholderText("Subscription token"), { target: { value: "codex-tok" } });
    await act(async () => fireEvent.click(openai.getByRole("button", { name: "Connect" })));
    expect(host.callsOf("set_provider_accounts")[1]).toEqual({
      accounts: [anthropicToken, { provider: "openai", authType: "subscription-token", token: "codex-tok", connectedAt: host.deps.clock.now() }],
    });
  });

  it("a connect made while another is being saved builds on it", async () => {
    const host = await open();
    for (const [label, key] of [["Anthropic", "sk-ant-1"], ["OpenAI", "sk-o-1"]]) {
      fireEvent.change(row(label).getByPlaceholderText("API key"), { target: { value: key } });
      fireEvent.click(row(label).getByRole("button", { name: "Connect" }));
    }
    await act(async () => {});
    const [last] = host.callsOf("set_provider_accounts").slice(-1) as { accounts: ProviderAccount[] }[];
    expect(last.accounts.map((a) => a.apiKey)).toEqual(["sk-ant-1", "sk-o-1"]);
    expect(row("Anthropic").getByText("Connected · API key")).toBeTruthy();
    expect(row("OpenAI").getByText("Connected · API key")).toBeTruthy();
  });

  it("a refused save shows the host's words", async () => {
    const host = await open([openaiKey]);
    host.fail("set_provider_accounts", "No space left on device (os error 28)");
    await act(async () => fireEvent.click(row("OpenAI").getByRole("button", { name: "Disconnect" })));
    expect(screen.getByText("No space left on device (os error 28)")).toBeTruthy();
  });
});
