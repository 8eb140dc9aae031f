import { act, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { describe, expect, it } from "vitest";
import { PageEnvProvider } from "../env";
import { testPageEnv } from "../testing/pageEnv";
import { fakeDeps } from "../testing/fakeDeps";
import { useElapsedSeconds } from "./useElapsedSeconds";

describe("useElapsedSeconds", () => {
  it("counts whole seconds, rounded, every second while busy and drops to 0 after", () => {
    const deps = fakeDeps();
    const env = testPageEnv(deps);
    const wrapper = ({ children }: { children: ReactNode }) => <PageEnvProvider env={env}>{children}</PageEnvProvider>;
    const { result, rerender } = renderHook(({ busy }) => useElapsedSeconds(busy), { wrapper, initialProps: { busy: false } });
    act(() => deps.clock.advance(5000));
    expect(result.current).toBe(0);

    rerender({ busy: true });
    act(() => deps.clock.advance(999));
    expect(result.current).toBe(0);
    act(() => deps.clock.advance(1));
    expect(result.current).toBe(1);
    act(() => deps.clock.advance(2000));
    expect(result.current).toBe(3);

    rerender({ busy: false });
    expect(result.current).toBe(0);
    expect(deps.clock.pendingCount).toBe(0);

    // A new send counts from its own start.
    act(() => deps.clock.advance(700));
    rerender({ busy: true });
    act(() => deps.clock.advance(1000));
    expect(result.current).toBe(1);
  });
});
