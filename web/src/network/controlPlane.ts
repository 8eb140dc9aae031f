// What the page's control-plane clients share: the host operations they use, the
// signed text every signed request carries, and small readers for replies.
import type { Deps } from "../config";
import type { HostCommands } from "../host";

/** The host operations behind every control-plane request. */
export type ControlPlaneHost = Pick<HostCommands, "getDeviceInfo" | "controlPlaneUrl" | "signMessage">;

/** Where a control-plane client reaches the host and the outside world. */
export interface ControlPlaneServices {
  host: ControlPlaneHost;
  deps: Pick<Deps, "fetch" | "now">;
}

/** A device's signature over "<prefix>|<device id>|<timestamp>[|<extra>...]". */
export interface SignedStamp {
  timestamp: number;
  signature: string;
}

/** Signs a request for `deviceId` with a fresh timestamp. */
export async function signStamp(
  services: ControlPlaneServices,
  prefix: string,
  deviceId: string,
  extra: readonly string[] = [],
): Promise<SignedStamp> {
  const timestamp = services.deps.now();
  const text = [prefix, deviceId, String(timestamp), ...extra].join("|");
  const signature = await services.host.signMessage(text);
  return { timestamp, signature };
}

export function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export const DEVICE_NOT_REGISTERED = "this device isn't registered yet";
