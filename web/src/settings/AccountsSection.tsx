import { useRef, useState } from "react";
import { machine } from "../config";
import type { AuthType, ProviderAccount, ProviderId } from "../domain";
import { Card, PrimaryButton, SecondaryButton, SectionFrame, SegmentedChoice, TextInput, Hint } from "../ui";
import type { SettingsServices } from "../services";
import type { SettingsData } from "./useSettingsData";
import { useSaveReport } from "./useSaveReport";

interface ProviderRowSpec {
  provider: ProviderId;
  label: string;
  subscriptionHelp: string;
}

const providers: readonly ProviderRowSpec[] = [
  {
    provider: "anthropic",
    label: "Anthropic",
    subscriptionHelp:
      `Run \`claude setup-token\` and paste the result. Anthropic currently rejects these outside its own CLI, so Veska will fall back to your ${machine.noun}.`,
  },
  {
    provider: "openai",
    label: "OpenAI",
    subscriptionHelp: "Paste the access token from your Codex CLI login.",
  },
];

const authChoices = [
  { value: "api-key", label: "API key" },
  { value: "subscription-token", label: "Subscription" },
] as const;

type ChosenAuth = (typeof authChoices)[number]["value"];

/** The list with `account` replacing every account of its provider, at the end. */
export function withAccount(accounts: readonly ProviderAccount[], account: ProviderAccount): ProviderAccount[] {
  return [...accounts.filter((a) => a.provider !== account.provider), account];
}

export function withoutProvider(accounts: readonly ProviderAccount[], provider: ProviderId): ProviderAccount[] {
  return accounts.filter((a) => a.provider !== provider);
}

function ProviderAccountRow({
  spec,
  account,
  now,
  onConnect,
  onDisconnect,
}: {
  spec: ProviderRowSpec;
  account: ProviderAccount | undefined;
  now: () => number;
  /** Resolves true once the account is saved. */
  onConnect: (account: ProviderAccount) => Promise<boolean>;
  onDisconnect: () => void;
}) {
  const [auth, setAuth] = useState<ChosenAuth>("api-key");
  const [secret, setSecret] = useState("");
  const [connecting, setConnecting] = useState(false);

  async function connect() {
    const value = secret.trim();
    const authType: AuthType = auth;
    setConnecting(true);
    const saved = await onConnect(
      auth === "subscription-token"
        ? { provider: spec.provider, authType, token: value, connectedAt: now() }
        : { provider: spec.provider, authType, apiKey: value, connectedAt: now() },
    );
    setConnecting(false);
    // A key that was not saved stays in the field, to try again.
    if (saved) setSecret("");
  }

  return (
    <Card>
      <div className="vk-set-row">
        <div className="vk-set-provider">{spec.label}</div>
        {account ? (
          <>
            <div className="vk-set-connected">
              {"Connected · " + (account.authType === "subscription-token" ? "Subscription" : "API key")}
            </div>
            <SecondaryButton onClick={onDisconnect}>Disconnect</SecondaryButton>
          </>
        ) : (
          <>
            <SegmentedChoice label={`${spec.label} sign-in`} options={authChoices} value={auth} onChange={setAuth} />
            <TextInput
              type="password"
              aria-label={`${spec.label} ${auth === "subscription-token" ? "subscription token" : "API key"}`}
              placeholder={auth === "subscription-token" ? "Subscription token" : "API key"}
              value={secret}
              onChange={(e) => setSecret(e.currentTarget.value)}
            />
            <PrimaryButton disabled={secret.trim() === "" || connecting} onClick={() => void connect()}>
              Connect
            </PrimaryButton>
          </>
        )}
      </div>
      {!account && auth === "subscription-token" && <p className="vk-set-provider-help">{spec.subscriptionHelp}</p>}
    </Card>
  );
}

export function AccountsSection({ services, data }: { services: SettingsServices; data: SettingsData }) {
  const report = useSaveReport({ wholeRecord: true });
  const readError = data.accountsError.value;
  // The list the newest save writes, while it runs: a change made meanwhile builds
  // on it. What is shown changes only once a save has succeeded, so an account the
  // host could not keep is never shown as connected.
  const writing = useRef<ProviderAccount[] | null>(null);
  const save = (change: (accounts: ProviderAccount[]) => ProviderAccount[]): Promise<boolean> => {
    const next = change(writing.current ?? data.accounts.get());
    writing.current = next;
    const saved = services.host.setProviderAccounts(next);
    report.follow(saved);
    const done = () => {
      if (writing.current === next) writing.current = null;
    };
    return saved.then(
      () => {
        data.accounts.set(next);
        done();
        return true;
      },
      () => {
        done();
        return false;
      },
    );
  };
  return (
    <SectionFrame
      title="Connected accounts"
      blurb="Veska routes your hardest tasks to accounts you connect. One-click sign-in (OAuth) is coming; API keys and subscription tokens work today."
    >
      {/* Accounts that could not be read are not shown as none, to be written over. */}
      {readError !== null ? (
        <Hint className="vk-set-error">{readError}</Hint>
      ) : (
        <div className="vk-set-list is-spaced">
          {providers.map((spec) => (
            <ProviderAccountRow
              key={spec.provider}
              spec={spec}
              account={data.accounts.value.find((a) => a.provider === spec.provider)}
              now={services.deps.now}
              onConnect={(account) => save((accounts) => withAccount(accounts, account))}
              onDisconnect={() => void save((accounts) => withoutProvider(accounts, spec.provider))}
            />
          ))}
        </div>
      )}
      {report.error !== null && <Hint className="vk-set-error">{report.error}</Hint>}
      <p className="vk-set-note">
        Subscription tokens are issued for each provider’s own CLI. Using them here isn’t officially supported and may stop
        working.
      </p>
    </SectionFrame>
  );
}
