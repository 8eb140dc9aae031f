// Hooks that hold what the page reads from the control plane (the device policy,
// the eligibility) in memory. Each refresh asks afresh; a failed one keeps the
// value held before and hands its text to the caller, which may show or ignore it.
import { useCallback, useRef, useState } from "react";
import { useDeps } from "../config";
import { hostCommands } from "../host";
import { errorText } from "../assistant/errors";
import type { ControlPlaneEnv, ControlPlaneHost } from "./controlPlane";
import { fetchEligibility, type Eligibility } from "./eligibility/eligibility";
import { fetchDevicePolicy, type DevicePolicy } from "./org/org";

export interface HeldValue<T> {
  value: T | null;
  /** Asks again; resolves with the failure text, or null when the value was replaced. */
  refresh(): Promise<string | null>;
  /** Drops the value held (leaving an organisation drops its policy). */
  clear(): void;
}

function useHeld<T>(fetchValue: (env: ControlPlaneEnv) => Promise<T | null>, host: ControlPlaneHost): HeldValue<T> {
  const deps = useDeps();
  const [value, setValue] = useState<T | null>(null);
  // Only the newest request may replace the value: an older, slower answer is dropped.
  const latest = useRef(0);
  const refresh = useCallback(async () => {
    const request = ++latest.current;
    try {
      const next = await fetchValue({ host, deps });
      if (request === latest.current) setValue(next);
      return null;
    } catch (err) {
      return errorText(err);
    }
  }, [fetchValue, host, deps]);
  const clear = useCallback(() => {
    latest.current++;
    setValue(null);
  }, []);
  return { value, refresh, clear };
}

export function useDevicePolicy(host: ControlPlaneHost = hostCommands): HeldValue<DevicePolicy> {
  return useHeld(fetchDevicePolicy, host);
}

export function useEligibility(host: ControlPlaneHost = hostCommands): HeldValue<Eligibility> {
  return useHeld(fetchEligibility, host);
}
