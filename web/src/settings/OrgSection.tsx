import { useState } from "react";
import { errorText } from "../base";
import { machine } from "../config";
import { fetchDevicePolicy, joinOrganisation, policySummaryLines } from "../network";
import { Card, Hint, PrimaryButton, SecondaryButton, SectionFrame, TextInput } from "../ui";
import type { SettingsServices } from "../services";
import { controlPlaneServices, orgServices } from "./settingsServices";
import type { SettingsData } from "./useSettingsData";

function useOrganisation(services: SettingsServices, data: SettingsData) {
  const [code, setCode] = useState("");
  const [error, setError] = useState<string | null>(null);

  async function join() {
    setError(null);
    try {
      data.org.set(await joinOrganisation(code, orgServices(services)));
      setCode("");
      data.policy.set(await fetchDevicePolicy(controlPlaneServices(services)));
    } catch (failure) {
      setError(errorText(failure));
    }
  }

  function leave() {
    data.org.set(null);
    data.policy.set(null);
    setError(null);
    // Not awaited; a refusal shows, since the organisation is then still stored.
    services.orgStore.clear().catch((failure: unknown) => setError(errorText(failure)));
  }

  return { code, setCode, error, join, leave };
}

export function OrgSection({ services, data }: { services: SettingsServices; data: SettingsData }) {
  const org = useOrganisation(services, data);
  const joined = data.org.value;
  const readError = data.orgError.value;
  const policy = data.policy.value;

  return (
    <SectionFrame
      title="Organisation"
      blurb={`Join an organisation to take on its policy - which models, regions and accounts this ${machine.noun} is allowed to use.`}
    >
      {/* An organisation that could not be read is not shown as none, to be joined over. */}
      {readError !== null ? (
        <Hint className="vk-set-org-error">{readError}</Hint>
      ) : joined ? (
        <div className="vk-set-list">
          <Card className="vk-set-row">
            <div className="vk-set-joined vk-truncate vk-set-row-main">{"Joined " + joined.orgId}</div>
            <SecondaryButton onClick={org.leave}>Leave</SecondaryButton>
          </Card>
          {policy ? (
            <ul className="vk-set-policy" aria-label="Device policy">
              {policySummaryLines(policy).map((line) => (
                <li key={line}>{line}</li>
              ))}
            </ul>
          ) : (
            <Hint className="vk-set-padded">No policy set for this device.</Hint>
          )}
        </div>
      ) : (
        <Card className="vk-set-row">
          <TextInput
            aria-label="Join code"
            placeholder="Join code"
            value={org.code}
            onChange={(e) => org.setCode(e.currentTarget.value)}
          />
          <PrimaryButton disabled={org.code.trim() === ""} onClick={() => void org.join()}>
            Join
          </PrimaryButton>
        </Card>
      )}
      {org.error !== null && <Hint reveal className="vk-set-org-error">{org.error}</Hint>}
    </SectionFrame>
  );
}
