// The narrower services of the network features, built from the settings'
// part of the page's services.
import type { ControlPlaneServices, OrgServices } from "../network";
import type { SettingsServices } from "../env";

export function controlPlaneServices(env: SettingsServices): ControlPlaneServices {
  return { host: env.host, deps: env.deps };
}

export function orgServices(env: SettingsServices): OrgServices {
  return { host: env.host, deps: env.deps, orgStore: env.orgStore };
}
