// The page-wide records the root reads at start and again whenever the settings
// screen closes. Each answer replaces its item; a failed read keeps what was there.
import { useCallback, useEffect, useRef, useState } from "react";
import { emptyAgentsFile, switchAgent } from "../agents";
import { useDeps, type AppEnv } from "../env";
import type { AgentsFile, ContributionSettings, ProviderAccount, Schedule } from "../domain";
import { fetchDevicePolicy, fetchEligibility, type DevicePolicy, type Eligibility } from "../network";
import type { SharedSettingsRecords } from "../settings";
import { useCurrent } from "../ui/useCurrent";

const ignore = () => {};

export function useRootData(env: AppEnv, settingsOpen: boolean) {
  const deps = useDeps();
  const [accounts, accountsNow, setAccounts] = useCurrent<ProviderAccount[]>([]);
  const [agents, agentsNow, setAgents] = useCurrent<AgentsFile>(emptyAgentsFile);
  const [policy, policyNow, setPolicy] = useCurrent<DevicePolicy | null>(null);
  const [schedules, setSchedules] = useState<Schedule[]>([]);
  const [settings, settingsNow, setSettings] = useCurrent<ContributionSettings | null>(null);
  const [eligibility, eligibilityNow, setEligibility] = useCurrent<Eligibility | null>(null);

  const refreshEligibility = useCallback(() => {
    fetchEligibility({ host: env.host, deps }).then(setEligibility, ignore);
  }, [env, deps, setEligibility]);

  const reload = useCallback(() => {
    env.host.getProviderAccounts().then(setAccounts, ignore);
    env.agentStore.get().then(setAgents, ignore);
    fetchDevicePolicy({ host: env.host, deps }).then(setPolicy, ignore);
    env.host.schedulesList().then(setSchedules, ignore);
    env.host.getSettings().then(setSettings, ignore);
    refreshEligibility();
  }, [env, deps, setAccounts, setAgents, setPolicy, setSettings, refreshEligibility]);

  useEffect(() => {
    reload();
  }, [reload]);

  // What the user changed in the settings reaches the chat once they close.
  const wasOpen = useRef(false);
  useEffect(() => {
    if (wasOpen.current && !settingsOpen) reload();
    wasOpen.current = settingsOpen;
  }, [settingsOpen, reload]);

  const setActiveAgent = useCallback(
    (id: string | null) => void switchAgent(env.agentStore, agentsNow.current, id, setAgents),
    [env, agentsNow, setAgents],
  );

  const toggleSharingPaused = useCallback(() => {
    const current = settingsNow.current;
    if (!current) return;
    const next = { ...current, paused: !current.paused };
    setSettings(next);
    env.host.setSettings(next).then(refreshEligibility, ignore);
  }, [env, settingsNow, setSettings, refreshEligibility]);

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
    policy,
    policyNow,
    schedules,
    setSchedules,
    settings,
    eligibility,
    shared,
    setActiveAgent,
    toggleSharingPaused,
  };
}
