// The page-wide records the root reads at start and again whenever the settings
// screen closes. Each answer replaces its item; a failed read keeps what was there.
import { useCallback, useState } from "react";
import { emptyAgentsFile } from "../agents";
import { useDeps } from "../env";
import type { AgentsFile, ContributionSettings, ProviderAccount, Schedule } from "../domain";
import { fetchDevicePolicy, fetchEligibility, type DevicePolicy, type Eligibility } from "../network";
import type { SharedSettingsRecords } from "../settings";
import type { AppEnv } from "./appEnv";
import { useCurrent } from "../ui/useCurrent";

export function useRootData(env: AppEnv) {
  const deps = useDeps();
  const [accounts, accountsNow, setAccounts] = useCurrent<ProviderAccount[]>([]);
  const [agents, agentsNow, setAgents] = useCurrent<AgentsFile>(emptyAgentsFile);
  const [policy, policyNow, setPolicy] = useCurrent<DevicePolicy | null>(null);
  const [schedules, setSchedules] = useState<Schedule[]>([]);
  const [settings, settingsNow, setSettings] = useCurrent<ContributionSettings | null>(null);
  const [eligibility, eligibilityNow, setEligibility] = useCurrent<Eligibility | null>(null);

  const refreshEligibility = useCallback(() => {
    fetchEligibility({ host: env.host, deps }).then(setEligibility, () => {});
  }, [env, deps, setEligibility]);

  const reload = useCallback(() => {
    const ignore = () => {};
    env.host.getProviderAccounts().then(setAccounts, ignore);
    env.agentStore.get().then(setAgents, ignore);
    fetchDevicePolicy({ host: env.host, deps }).then(setPolicy, ignore);
    env.host.schedulesList().then(setSchedules, ignore);
    env.host.getSettings().then(setSettings, ignore);
    refreshEligibility();
  }, [env, deps, setAccounts, setAgents, setPolicy, setSettings, refreshEligibility]);

  // The settings screen shows and changes these same records, so a change made
  // from the palette while it is open is what its next change builds on.
  const shared: SharedSettingsRecords = {
    settings: { value: settings, set: setSettings, get: () => settingsNow.current },
    eligibility: { value: eligibility, set: setEligibility, get: () => eligibilityNow.current },
  };

  return {
    accounts,
    accountsNow,
    agents,
    agentsNow,
    setAgents,
    policy,
    policyNow,
    schedules,
    setSchedules,
    settings,
    settingsNow,
    setSettings,
    eligibility,
    shared,
    refreshEligibility,
    reload,
  };
}
