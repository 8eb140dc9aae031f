// The narrower services of the network features, built from the settings'
// part of the page's services.
import type { ControlPlaneServices, OrgServices } from "../network";
import type { SettingsServices } from "../services";

export function controlPlaneServices(services: SettingsServices): ControlPlaneServices {
  return { host: services.host, deps: services.deps };
}

export function orgServices(services: SettingsServices): OrgServices {
  return { host: services.host, deps: services.deps, orgStore: services.orgStore };
}
