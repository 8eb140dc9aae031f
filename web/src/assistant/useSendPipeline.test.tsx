import { renderHook } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { Schedule } from "../domain";
import type { PipelineState, SendPipelineEnv } from "./sendPipeline";
import { useScheduledPrompts, useSendPipeline } from "./useSendPipeline";

function envWith(state: () => PipelineState): SendPipelineEnv {
  return { state } as unknown as SendPipelineEnv;
}
const stopped = (): PipelineState => ({
  engine: { state: "starting" },
  accounts: [],
  policy: null,
  agents: { agents: [], activeId: null },
  connectorTools: [],
});

describe("useSendPipeline", () => {
  it("keeps one pipeline that reads the newest render's state", async () => {
    const first = vi.fn(stopped);
    const second = vi.fn(stopped);
    const { result, rerender } = renderHook(({ env }) => useSendPipeline(env), {
      initialProps: { env: envWith(first) },
    });
    const send = result.current;
    rerender({ env: envWith(second) });
    expect(result.current).toBe(send);
    await result.current.sendPrompt("hi");
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledOnce();
  });
});

describe("useScheduledPrompts", () => {
  it("sends due schedules with the newest sendPrompt and unsubscribes on unmount", async () => {
    let handler: ((s: Schedule) => void) | undefined;
    const unsubscribe = vi.fn(async () => {});
    const onScheduleDue = vi.fn(async (fn: (s: Schedule) => void) => {
      handler = fn;
      return unsubscribe;
    });
    const older = vi.fn(async () => {});
    const newer = vi.fn(async () => {});
    const { rerender, unmount } = renderHook(({ send }) => useScheduledPrompts(onScheduleDue, send), {
      initialProps: { send: older },
    });
    rerender({ send: newer });
    await vi.waitFor(() => expect(handler).toBeDefined());
    handler!({ id: "s", prompt: "stretch" });
    expect(newer).toHaveBeenCalledWith("⏰ Scheduled: stretch");
    expect(older).not.toHaveBeenCalled();
    expect(onScheduleDue).toHaveBeenCalledOnce();
    unmount();
    await vi.waitFor(() => expect(unsubscribe).toHaveBeenCalledOnce());
    handler!({ id: "s", prompt: "late" });
    expect(newer).toHaveBeenCalledOnce();
  });
});
