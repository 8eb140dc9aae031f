import { act, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { describe, expect, it } from "vitest";
import { PageServicesProvider } from "../services";
import { testPageServices } from "../testing/pageServices";
import { fakeDeps } from "../testing/fakeDeps";
import { useElapsedSeconds } from "./useElapsedSeconds";

describe("useElapsedSeconds", () => {
  it("counts whole seconds, rounded, every second from the answer's start and drops to 0 without one", () => {
    const deps = fakeDeps();
    const services = testPageServices(deps);
    const wrapper = ({ children }: { children: ReactNode }) => <PageServicesProvider services={services}>{children}</PageServicesProvider>;
    const { result, rerender } = renderHook(({ since }) => useElapsedSeconds(since), {
      wrapper,
      initialProps: { since: null as number | null },
    });
    act(() => deps.clock.advance(5000));
    expect(result.current).toBe(0);

    rerender({ since: deps.now() });
    act(() => deps.clock.advance(999));
    expect(result.current).toBe(0);
    act(() => deps.clock.advance(1));
    expect(result.current).toBe(1);
    act(() => deps.clock.advance(2000));
    expect(result.current).toBe(3);

    rerender({ since: null });
    expect(result.current).toBe(0);
    expect(deps.clock.pendingCount).toBe(0);

    // A new send counts from its own start.
    act(() => deps.clock.advance(700));
    rerender({ since: deps.now() });
    act(() => deps.clock.advance(1000));
    expect(result.current).toBe(1);

    // An answer that started earlier, shown again, counts from its start.
    rerender({ since: deps.now() - 30_000 });
    act(() => deps.clock.advance(1000));
    expect(result.current).toBe(31);
  });
});
