// Organisation membership (a signed join with a code) and the device policy the
// control plane holds for this device.
import type { Org, ProviderPolicy } from "../../domain";
import type { OrgStoreApi } from "../../host";
import {
  DEVICE_NOT_REGISTERED,
  isObject,
  signStamp,
  type ControlPlaneServices,
} from "../controlPlane";

/** The control plane's rules for this device; every member optional. */
export interface DevicePolicy extends ProviderPolicy {
  allowPublicMesh?: boolean;
  modelAllowlist?: string[];
  regionPin?: string | null;
  maxQualityTier?: number | string | null;
}

export interface OrgServices extends ControlPlaneServices {
  orgStore: Pick<OrgStoreApi, "set">;
}

/** Joins with the code as typed; stores and yields the organisation, or fails with the text to show. */
export async function joinOrganisation(code: string, services: OrgServices): Promise<Org> {
  const joinCode = code.trim();
  if (joinCode === "") throw new Error("enter a join code");
  const device = await services.host.getDeviceInfo();
  if (!device.registered) throw new Error(DEVICE_NOT_REGISTERED);
  const base = await services.host.controlPlaneUrl();
  const { timestamp, signature } = await signStamp(services, "veska-org-join", device.deviceId, [joinCode]);
  const response = await services.deps.fetch(`${base}/v1/orgs/join`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ deviceId: device.deviceId, joinCode, timestamp, signature }),
  });
  if (!response.ok) throw new Error(`join failed: ${response.status}`);
  const reply: unknown = await response.json();
  const orgId = isObject(reply) ? reply.orgId : undefined;
  if (typeof orgId !== "string" || orgId === "") throw new Error("join failed: no org returned");
  const org: Org = { orgId, joinCode };
  try {
    await services.orgStore.set(org);
  } catch (err) {
    // The host rejects with its plain text; the control plane has accepted the join all the same.
    throw err instanceof Error ? err : new Error(String(err));
  }
  return org;
}

/** The device's policy; null when the device is unregistered or has none. */
export async function fetchDevicePolicy(services: ControlPlaneServices): Promise<DevicePolicy | null> {
  const device = await services.host.getDeviceInfo();
  if (!device.registered) return null;
  const base = await services.host.controlPlaneUrl();
  const response = await services.deps.fetch(`${base}/v1/devices/${encodeURIComponent(device.deviceId)}/policy`);
  if (!response.ok) throw new Error(`policy service ${response.status}`);
  const reply: unknown = await response.json();
  const policy = isObject(reply) ? reply.policy : undefined;
  return isObject(policy) ? readPolicy(policy) : null;
}

/** The members of a policy reply that have their type; any other member reads as absent. */
export function readPolicy(reply: Record<string, unknown>): DevicePolicy {
  const policy: DevicePolicy = {};
  if (typeof reply.allowPublicMesh === "boolean") policy.allowPublicMesh = reply.allowPublicMesh;
  if (typeof reply.allowProviderAccounts === "boolean") policy.allowProviderAccounts = reply.allowProviderAccounts;
  if (Array.isArray(reply.modelAllowlist)) {
    policy.modelAllowlist = reply.modelAllowlist.filter((m): m is string => typeof m === "string");
  }
  if (reply.regionPin === null || typeof reply.regionPin === "string") policy.regionPin = reply.regionPin;
  const tier = reply.maxQualityTier;
  if (tier === null || typeof tier === "string" || (typeof tier === "number" && Number.isFinite(tier))) {
    policy.maxQualityTier = tier;
  }
  return policy;
}

/** The five lines the organisation section shows for a policy. */
export function policySummaryLines(policy: DevicePolicy): string[] {
  const models = Array.isArray(policy.modelAllowlist) ? policy.modelAllowlist : [];
  return [
    `Public mesh: ${policy.allowPublicMesh === true ? "on" : "off"}`,
    `Provider accounts: ${policy.allowProviderAccounts === true ? "allowed" : "blocked"}`,
    `Models: ${models.length > 0 ? models.map(String).join(", ") : "any"}`,
    `Region: ${policy.regionPin == null ? "any" : String(policy.regionPin)}`,
    `Max quality tier: ${policy.maxQualityTier == null ? "any" : String(policy.maxQualityTier)}`,
  ];
}
