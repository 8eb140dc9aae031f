import { useState } from "react";
import { Card, Hint, PrimaryButton, SecondaryButton, SectionFrame, SwitchRow, TextInput } from "../ui";
import type { SettingsServices } from "../services";
import { useSaveReport } from "./useSaveReport";
import type { TelegramConfigHolder } from "./useTelegramConfig";
import { ignoreFailure } from "../base";

export function ChannelsSection({ services, telegram }: { services: SettingsServices; telegram: TelegramConfigHolder }) {
  const [token, setToken] = useState("");
  const report = useSaveReport({ wholeRecord: true });
  const { config } = telegram;

  // Each change is followed by a fresh read, which shows what the host stored.
  const change = (save: Promise<void>) => {
    report.follow(save);
    void save.catch(ignoreFailure("the report shows the failure; the fresh read follows either way")).then(() => telegram.reload());
  };

  function saveToken() {
    const botToken = token.trim();
    setToken("");
    change(services.host.telegramSetConfig({ botToken, enabled: true }));
  }

  return (
    <SectionFrame
      title="Telegram"
      blurb="Chat with your Veska from Telegram. Create a bot with @BotFather, paste its token, then send your bot the pairing code."
    >
      {/* A configuration that could not be read is not shown as none, to be written over. */}
      {telegram.error !== null ? (
        <Hint className="vk-set-error">{telegram.error}</Hint>
      ) : config !== null && (
        <div className="vk-set-list">
          {!config.hasToken ? (
            <Card className="vk-set-row">
              <TextInput
                type="password"
                aria-label="Bot token"
                placeholder="Bot token"
                value={token}
                onChange={(e) => setToken(e.currentTarget.value)}
              />
              <PrimaryButton disabled={token.trim() === ""} onClick={saveToken}>
                Save
              </PrimaryButton>
            </Card>
          ) : (
            <>
              <Card className="vk-set-row">
                <div className="vk-set-token vk-set-row-main">{"Bot token " + (config.tokenMasked ?? "")}</div>
                <SwitchRow
                  compact
                  label="Enabled"
                  value={config.enabled}
                  onChange={(enabled) => {
                    telegram.show({ ...config, enabled });
                    report.follow(services.host.telegramSetConfig({ enabled }));
                  }}
                />
              </Card>
              {config.boundChatId == null ? (
                <Card className="vk-set-row">
                  <p className="vk-set-pairing vk-set-row-main">
                    Pairing code: <code className="vk-set-code">{services.pairingCode()}</code> - message your bot this code
                    to pair.
                  </p>
                  <SecondaryButton onClick={() => change(services.host.telegramClear())}>Remove token</SecondaryButton>
                </Card>
              ) : (
                <Card className="vk-set-row">
                  <p className="vk-set-paired vk-set-row-main">Paired ✓</p>
                  <SecondaryButton onClick={() => change(services.host.telegramClear())}>Unpair &amp; disable</SecondaryButton>
                </Card>
              )}
            </>
          )}
        </div>
      )}
      {report.error !== null && <Hint className="vk-set-error">{report.error}</Hint>}
    </SectionFrame>
  );
}
