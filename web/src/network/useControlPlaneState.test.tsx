import { act, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { describe, expect, it } from "vitest";
import { DepsProvider } from "../config";
import { fakeDeps } from "../config/fakeDeps";
import { makeDeviceKey } from "./testing/deviceKey";
import { makeNetworkHost } from "./testing/networkHost";
import { useDevicePolicy, useEligibility } from "./useControlPlaneState";

/** A fetch answered by `reply` per call; each call can be held until released. */
function scriptedFetch(replies: (() => Promise<Response>)[]) {
  let call = 0;
  return (() => replies[call++]()) as unknown as typeof fetch;
}

function json(body: unknown, status = 200): Promise<Response> {
  return Promise.resolve(new Response(JSON.stringify(body), { status }));
}

function setup(replies: (() => Promise<Response>)[]) {
  const fake = makeNetworkHost(makeDeviceKey(), { controlPlaneUrl: "http://cp.test" });
  const deps = fakeDeps({ fetch: scriptedFetch(replies) });
  const wrapper = ({ children }: { children: ReactNode }) => <DepsProvider deps={deps}>{children}</DepsProvider>;
  return { fake, wrapper };
}

describe("held control-plane values", () => {
  it("a failed refresh keeps the policy held and hands back its text; clear drops it", async () => {
    const { fake, wrapper } = setup([() => json({ policy: { regionPin: "eu" } }), () => json({}, 500)]);
    const { result } = renderHook(() => useDevicePolicy(fake.host), { wrapper });
    expect(result.current.value).toBeNull();
    await act(async () => expect(await result.current.refresh()).toBeNull());
    expect(result.current.value).toEqual({ regionPin: "eu" });
    await act(async () => expect(await result.current.refresh()).toBe("policy service 500"));
    expect(result.current.value).toEqual({ regionPin: "eu" });
    act(() => result.current.clear());
    expect(result.current.value).toBeNull();
  });

  it("an older answer that arrives last does not replace a newer one", async () => {
    let releaseFirst!: () => void;
    const first = new Promise<void>((resolve) => (releaseFirst = resolve));
    const { fake, wrapper } = setup([
      () => first.then(() => json({ eligible: false })),
      () => json({ eligible: true, devices: 2 }),
    ]);
    const { result } = renderHook(() => useEligibility(fake.host), { wrapper });
    let older!: Promise<string | null>;
    await act(async () => {
      older = result.current.refresh();
      await result.current.refresh();
    });
    await act(async () => {
      releaseFirst();
      await older;
    });
    expect(result.current.value).toEqual({ eligible: true, devices: 2, reason: undefined });
  });
});
