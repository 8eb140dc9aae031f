// The narrower environments of the network features, built from the settings'
// part of the page environment.
import type { ControlPlaneEnv, OrgEnv } from "../network";
import type { SettingsEnv } from "../env";

export function controlPlaneEnv(env: SettingsEnv): ControlPlaneEnv {
  return { host: env.host, deps: env.deps };
}

export function orgEnv(env: SettingsEnv): OrgEnv {
  return { host: env.host, deps: env.deps, orgStore: env.orgStore };
}
