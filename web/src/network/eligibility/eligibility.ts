// Whether the user's account counts as contributing compute (the control plane's
// signed answer), and the short status the sidebar and the settings show for it.
import { fallBackTo } from "../../base";
import { machine } from "../../config";
import type { ContributionSettings } from "../../domain";
import { isObject, signStamp, type ControlPlaneServices } from "../controlPlane";

export interface Eligibility {
  eligible: boolean;
  /** The server's note, shown unchanged. */
  reason?: unknown;
  /** A count, or the account's devices (those with `shareCompute` exactly true count). */
  devices?: unknown;
}

export interface ContributionStatus {
  contributing: boolean;
  short: string;
  sentence: string;
  serverNote?: string;
}

/**
 * The account's eligibility; null for an unregistered device, a refused request or
 * an unusable reply. Fails only when a host command, the request or the reading fails.
 */
export async function fetchEligibility(services: ControlPlaneServices): Promise<Eligibility | null> {
  const device = await services.host.getDeviceInfo().catch(fallBackTo(null, "without a device id there is nothing to ask about"));
  if (!device || !device.registered) return null;
  const base = await services.host.controlPlaneUrl();
  const { timestamp, signature } = await signStamp(services, "veska-eligibility", device.deviceId);
  const query = new URLSearchParams({ deviceId: device.deviceId, timestamp: String(timestamp), signature });
  const response = await services.deps.fetch(`${base}/v1/me/eligibility?${query.toString()}`);
  if (!response.ok) return null;
  const reply: unknown = await response.json();
  return readEligibility(reply);
}

/** An eligibility reply; null when unusable. Members that do not fit read as absent. */
export function readEligibility(reply: unknown): Eligibility | null {
  if (!isObject(reply) || typeof reply.eligible !== "boolean") return null;
  const eligibility: Eligibility = { eligible: reply.eligible };
  if (typeof reply.reason === "string") eligibility.reason = reply.reason;
  const { devices } = reply;
  if (Number.isSafeInteger(devices) && (devices as number) >= 0) eligibility.devices = devices as number;
  else if (Array.isArray(devices)) eligibility.devices = devices.filter(isObject);
  return eligibility;
}

/** How many devices share on the account, or null when the reply does not say. */
export function sharingDeviceCount(eligibility: Eligibility | null | undefined): number | null {
  if (!eligibility) return null;
  const { devices } = eligibility;
  if (typeof devices === "number") return devices;
  if (Array.isArray(devices)) return devices.filter((d) => isObject(d) && d.shareCompute === true).length;
  return null;
}

const ANOTHER_DEVICE =
  `This ${machine.noun} isn't sharing spare compute, but another desktop on your account is - so your account contributes, and Veska can still use network models.`;
const NOT_CONTRIBUTING =
  `Veska answers with the models on this ${machine.noun} and any accounts you've connected. Sharing spare compute here - or on any ${machine.sharingDesktops} signed in to your account - opens the network models again.`;
const SHARING_SEVERAL =
  `This ${machine.noun} shares spare compute, so your account can use network models from any device you sign in on.`;
const SHARING_ONE =
  `This ${machine.noun} shares spare compute, so Veska can use network models when a task needs one - here and on any device you sign in on.`;
const NOT_COUNTED_YET = `The network hasn't counted this ${machine.noun} yet - it registers on the next heartbeat.`;

function note(reason: unknown): { serverNote?: string } {
  // The server's note is shown as it came; a missing one shows nothing.
  return reason === undefined || reason === null ? {} : { serverNote: String(reason) };
}

/** The status for the settings (null until loaded) and eligibility (null when not fetched). */
export function contributionStatus(
  settings: ContributionSettings | null | undefined,
  eligibility: Eligibility | null | undefined,
): ContributionStatus {
  const sharingHere = !!settings && settings.shareCompute && !settings.paused;
  if (eligibility?.eligible && !sharingHere) {
    return { contributing: true, short: "contributing on another device", sentence: ANOTHER_DEVICE, ...note(eligibility.reason) };
  }
  if (!sharingHere) {
    return {
      contributing: false,
      short: settings?.paused ? "sharing paused · not contributing" : "not contributing",
      sentence: NOT_CONTRIBUTING,
      ...(eligibility ? note(eligibility.reason) : {}),
    };
  }
  const count = sharingDeviceCount(eligibility);
  const status: ContributionStatus = {
    contributing: true,
    short: "contributing",
    sentence: count !== null && count > 1 ? SHARING_SEVERAL : SHARING_ONE,
  };
  if (eligibility && !eligibility.eligible) {
    const reason = eligibility.reason;
    status.serverNote = reason === undefined || reason === null || reason === "" ? NOT_COUNTED_YET : String(reason);
  }
  return status;
}
