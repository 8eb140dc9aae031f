// The page-wide records the root reads at start and again whenever the settings
// screen closes. Each answer replaces its item; a failed read keeps what was there,
// and a read older than a change made on the page is not taken.
import { useCallback, useEffect, useState } from "react";
import { emptyAgentsFile, switchAgent } from "../agents";
import { useDeps, type AppServices } from "../services";
import type { AgentsFile, ContributionSettings, ProviderAccount, Schedule } from "../domain";
import { fetchDevicePolicy, fetchEligibility, type DevicePolicy, type Eligibility } from "../network";
import type { SharedSettingsRecords } from "../settings";
import { useCurrent } from "../ui/useCurrent";
import { useRecord } from "../ui/useRecord";
import { ignoreFailure } from "../base";
import { useReloadWhenClosed } from "./useReloadWhenClosed";
import { useSharingPausedToggle } from "./useSharingPausedToggle";

/** A failed read keeps what was there. */
const keepShown = ignoreFailure("a failed read keeps what was there; the next reload reads again");

export type RootData = ReturnType<typeof useRootData>;

/**
 * `enrolled`: the terms are accepted. Until then the page asks the control
 * plane nothing (the policy, the eligibility), as the host sends nothing.
 */
export function useRootData(services: AppServices, settingsOpen: boolean, enrolled: boolean) {
  const deps = useDeps();
  const [accounts, accountsNow, setAccounts] = useCurrent<ProviderAccount[]>([]);
  // The agents, the contribution settings and the eligibility are one record each
  // for the root, the palette and the settings screen (which shows them too).
  const agents = useRecord<AgentsFile>(emptyAgentsFile);
  const [policy, policyNow, setPolicy] = useCurrent<DevicePolicy | null>(null);
  const [schedules, setSchedules] = useState<Schedule[]>([]);
  const settings = useRecord<ContributionSettings | null>(null);
  const eligibility = useRecord<Eligibility | null>(null);
  const { load: loadAgents } = agents;
  const { load: loadSettings } = settings;
  const { load: loadEligibility } = eligibility;

  const refreshEligibility = useCallback(() => {
    loadEligibility(() => fetchEligibility({ host: services.host, deps })).catch(keepShown);
  }, [services, deps, loadEligibility]);

  const readLocal = useCallback(() => {
    services.host.getProviderAccounts().then(setAccounts, keepShown);
    loadAgents(() => services.agentStore.get()).catch(keepShown);
    services.host.schedulesList().then(setSchedules, keepShown);
    loadSettings(() => services.host.getSettings()).catch(keepShown);
  }, [services, setAccounts, loadAgents, loadSettings]);

  const readNetwork = useCallback(() => {
    if (!enrolled) return;
    fetchDevicePolicy({ host: services.host, deps }).then(setPolicy, keepShown);
    refreshEligibility();
  }, [enrolled, services, deps, setPolicy, refreshEligibility]);

  const reload = useCallback(() => {
    readLocal();
    readNetwork();
  }, [readLocal, readNetwork]);

  useEffect(() => {
    readLocal();
  }, [readLocal]);
  // At start when the terms were accepted before, else once they are.
  useEffect(() => {
    readNetwork();
  }, [readNetwork]);

  useReloadWhenClosed(settingsOpen, reload);

  const setActiveAgent = useCallback(
    (id: string | null) => void switchAgent(services.agentStore, agents, id),
    [services, agents],
  );

  const toggleSharingPaused = useSharingPausedToggle(services, settings, refreshEligibility);

  // The settings screen shows and changes these same records, so a change made
  // from the palette while it is open is what its next change builds on, and
  // what the settings change is what the header and the palette show.
  const shared: SharedSettingsRecords = { settings, eligibility, agents };

  return {
    accounts,
    accountsNow,
    agents: agents.value,
    agentsNow: agents.now,
    policy,
    policyNow,
    schedules,
    setSchedules,
    settings: settings.value,
    eligibility: eligibility.value,
    shared,
    setActiveAgent,
    toggleSharingPaused,
  };
}
