import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { makeSettingsHost, type SettingsHostState } from "../testing/settingsHost";
import { TELEGRAM_POLL_MS } from "./useTelegramConfig";

afterEach(cleanup);

async function open(telegram: SettingsHostState["telegram"]) {
  const host = makeSettingsHost({ telegram });
  host.render({ initialSection: "channels" });
  await screen.findByRole("heading", { name: "Telegram" });
  await act(async () => {});
  return host;
}

const frame = () => within(screen.getByRole("region", { name: "Telegram" }));
const writes = (host: ReturnType<typeof makeSettingsHost>) =>
  host.commands().filter((c) => c.cmd === "telegram_set_config" || c.cmd === "telegram_clear");

describe("Telegram channel", () => {
  it("shows nothing but the blurb until the configuration has been read", async () => {
    const host = makeSettingsHost();
    host.shell.on("telegram_get_config", () => new Promise(() => {}));
    host.render({ initialSection: "channels" });
    await screen.findByRole("heading", { name: "Telegram" });
    expect(
      frame().getByText(
        "Chat with your Veska from Telegram. Create a bot with @BotFather, paste its token, then send your bot the pairing code.",
      ),
    ).toBeTruthy();
    expect(frame().queryByRole("textbox")).toBeNull();
    expect(frame().queryByPlaceholderText("Bot token")).toBeNull();
  });

  it("saves a token enabled, empties the input and reads again to show the pairing code", async () => {
    const host = await open({ botToken: "", enabled: false });
    const save = frame().getByRole("button", { name: "Save" }) as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    fireEvent.change(frame().getByPlaceholderText("Bot token"), { target: { value: " 123:abcd " } });
    const reads = host.callsOf("telegram_get_config").length;
    await act(async () => fireEvent.click(save));
    expect(writes(host)).toEqual([{ cmd: "telegram_set_config", args: { botToken: "123:abcd", enabled: true } }]);
    expect(host.callsOf("telegram_get_config").length).toBe(reads + 1);
    expect(frame().getByText("Bot token ••••abcd")).toBeTruthy();
    expect(frame().getByText("424242").closest("p")!.textContent).toBe(
      "Pairing code: 424242 - message your bot this code to pair.",
    );
  });

  it("turns into Paired ✓ at the next poll, and Unpair & disable clears everything", async () => {
    const host = await open({ botToken: "123:abcd", enabled: true });
    expect(frame().getByRole("button", { name: "Remove token" })).toBeTruthy();
    host.state.telegram.boundChatId = 777;
    await act(async () => host.deps.clock.advance(TELEGRAM_POLL_MS));
    expect(frame().getByText("Paired ✓")).toBeTruthy();
    await act(async () => fireEvent.click(frame().getByRole("button", { name: "Unpair & disable" })));
    expect(writes(host)).toEqual([{ cmd: "telegram_clear", args: {} }]);
    expect(frame().getByPlaceholderText("Bot token")).toBeTruthy();
  });

  it("Remove token brings the token input back", async () => {
    await open({ botToken: "123:abcd", enabled: true });
    await act(async () => fireEvent.click(frame().getByRole("button", { name: "Remove token" })));
    expect(frame().getByPlaceholderText("Bot token")).toBeTruthy();
  });

  it("the switch shows at once, sends only enabled, and an older read cannot undo it", async () => {
    const host = await open({ botToken: "123:abcd", enabled: true });
    let answerOld!: () => void;
    host.shell.on(
      "telegram_get_config",
      () => new Promise((resolve) => (answerOld = () => resolve({ hasToken: true, tokenMasked: "••••abcd", enabled: true }))),
    );
    await act(async () => host.deps.clock.advance(TELEGRAM_POLL_MS));
    const toggle = frame().getByRole("switch", { name: "Enabled" });
    await act(async () => fireEvent.click(toggle));
    expect(toggle.getAttribute("aria-checked")).toBe("false");
    await act(async () => answerOld());
    expect(toggle.getAttribute("aria-checked")).toBe("false");
    expect(writes(host)).toEqual([{ cmd: "telegram_set_config", args: { enabled: false } }]);
  });

  it("a refused change shows the host's words", async () => {
    const host = await open({ botToken: "", enabled: false });
    host.fail("telegram_set_config", "telegram.json: Read-only file system (os error 30)");
    fireEvent.change(frame().getByPlaceholderText("Bot token"), { target: { value: "123:abcd" } });
    await act(async () => fireEvent.click(frame().getByRole("button", { name: "Save" })));
    expect(frame().getByText("telegram.json: Read-only file system (os error 30)")).toBeTruthy();
    expect(frame().getByPlaceholderText("Bot token")).toBeTruthy();
  });
});
