import { useCallback } from "react";
import { ignoreFailure } from "../base";
import type { ContributionSettings } from "../domain";
import type { AppServices } from "../services";
import type { HeldRecord } from "../ui/useRecord";

/** Pauses or resumes sharing: shown at once, stored, then the eligibility read again. */
export function useSharingPausedToggle(
  services: AppServices,
  settings: HeldRecord<ContributionSettings | null>,
  refreshEligibility: () => void,
): () => void {
  const { set: setSettings, get: settingsNow } = settings;
  return useCallback(() => {
    const current = settingsNow();
    if (!current) return;
    const next = { ...current, paused: !current.paused };
    setSettings(next);
    services.sharingChanged(next);
    services.host.setSettings(next).then(
      refreshEligibility,
      ignoreFailure("not shown yet: a refused save leaves the change on screen, unstored"),
    );
  }, [services, settingsNow, setSettings, refreshEligibility]);
}
