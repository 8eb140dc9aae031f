import { renderHook } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { EngineStatus, Schedule } from "../domain";
import type { PipelineState, PipelineServices } from "./sendPipeline";
import { ScheduledPrompts, useScheduledPrompts, useSendPipeline } from "./useSendPipeline";

function servicesWith(state: () => PipelineState): PipelineServices {
  return { state } as unknown as PipelineServices;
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
    const { result, rerender } = renderHook(({ services }) => useSendPipeline(services), {
      initialProps: { services: servicesWith(first) },
    });
    const pipeline = result.current;
    rerender({ services: servicesWith(second) });
    expect(result.current).toBe(pipeline);
    await result.current.sendPrompt("hi");
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledOnce();
  });
});

const ready: EngineStatus = { state: "ready", baseUrl: "http://127.0.0.1:1" };

function fakePipeline() {
  return { sendPrompt: vi.fn(async (_text: string) => true), failPrompt: vi.fn(async (_text: string, _error: unknown) => {}) };
}

describe("useScheduledPrompts", () => {
  it("sends due schedules with the newest pipeline and unsubscribes on unmount", async () => {
    let handler: ((s: Schedule) => void) | undefined;
    const unsubscribe = vi.fn(async () => {});
    const onScheduleDue = vi.fn(async (fn: (s: Schedule) => void) => {
      handler = fn;
      return unsubscribe;
    });
    const older = fakePipeline();
    const newer = fakePipeline();
    const { rerender, unmount } = renderHook(({ pipeline }) => useScheduledPrompts(onScheduleDue, pipeline, ready), {
      initialProps: { pipeline: older },
    });
    rerender({ pipeline: newer });
    await vi.waitFor(() => expect(handler).toBeDefined());
    handler!({ id: "s", prompt: "stretch" });
    expect(newer.sendPrompt).toHaveBeenCalledWith("⏰ Scheduled: stretch");
    expect(older.sendPrompt).not.toHaveBeenCalled();
    expect(onScheduleDue).toHaveBeenCalledOnce();
    unmount();
    await vi.waitFor(() => expect(unsubscribe).toHaveBeenCalledOnce());
    handler!({ id: "s", prompt: "late" });
    expect(newer.sendPrompt).toHaveBeenCalledOnce();
  });
});

describe("ScheduledPrompts", () => {
  const due = (prompt: string): Schedule => ({ id: prompt, prompt });

  it.each<[string, EngineStatus[], string[], [string, string][]]>([
    ["ready at once", [ready], ["⏰ Scheduled: a", "⏰ Scheduled: b"], []],
    ["ready after downloading and starting", [{ state: "downloading" }, { state: "starting" }, ready], ["⏰ Scheduled: a", "⏰ Scheduled: b"], []],
    ["a ready status without its address, then ready", [{ state: "ready" }, ready], ["⏰ Scheduled: a", "⏰ Scheduled: b"], []],
    [
      "failing while it starts, then ready",
      [{ state: "starting" }, { state: "error", detail: "no model" }, ready],
      [],
      [
        ["⏰ Scheduled: a", "the local engine could not start: no model"],
        ["⏰ Scheduled: b", "the local engine could not start: no model"],
      ],
    ],
    ["in error without words", [{ state: "error" }], [], [["⏰ Scheduled: a", "the local engine could not start: unknown"], ["⏰ Scheduled: b", "the local engine could not start: unknown"]]],
  ])("with the engine %s, each prompt runs once", (_name, statuses, sent, failed) => {
    const pipeline = fakePipeline();
    let engine: EngineStatus = { state: "stopped" };
    const prompts = new ScheduledPrompts(() => pipeline, () => engine);
    prompts.due(due("a"));
    prompts.due(due("b"));
    expect(pipeline.sendPrompt).not.toHaveBeenCalled();
    for (const status of statuses) {
      engine = status;
      prompts.engineChanged();
      prompts.engineChanged();
    }
    expect(pipeline.sendPrompt.mock.calls.map(([text]) => text)).toEqual(sent);
    expect(pipeline.failPrompt.mock.calls.map(([text, error]) => [text, (error as Error).message])).toEqual(failed);
  });

  it("sends a prompt only while its conversation is free, one by one as the answers there end", () => {
    let busy = true;
    const pipeline = {
      sendPrompt: vi.fn(async (_text: string) => {
        busy = true;
        return true;
      }),
      failPrompt: vi.fn(async (_text: string, _error: unknown) => {}),
    };
    const prompts = new ScheduledPrompts(() => pipeline, () => ready, undefined, () => busy);
    prompts.due(due("a"));
    prompts.due(due("b"));
    prompts.engineChanged();
    expect(pipeline.sendPrompt).not.toHaveBeenCalled();

    busy = false;
    prompts.answersChanged();
    expect(pipeline.sendPrompt.mock.calls.map(([text]) => text)).toEqual(["⏰ Scheduled: a"]);
    prompts.answersChanged();
    expect(pipeline.sendPrompt).toHaveBeenCalledOnce();
    busy = false;
    prompts.answersChanged();
    expect(pipeline.sendPrompt.mock.calls.map(([text]) => text)).toEqual(["⏰ Scheduled: a", "⏰ Scheduled: b"]);
  });

  it("sends each run of a repeating schedule once, and its next run only when its period has come", async () => {
    const pipeline = fakePipeline();
    const taken: number[] = [];
    const prompts = new ScheduledPrompts(
      () => pipeline,
      () => ready,
      async (schedule) => void taken.push(schedule.lastRunMs!),
    );
    const hourly = (lastRunMs: number): Schedule => ({ id: "r", prompt: "stand up", everyMinutes: 60, lastRunMs });
    prompts.due(hourly(1_000));
    // Announced again while it is sent.
    prompts.due(hourly(31_000));
    await vi.waitFor(() => expect(taken).toEqual([1_000]));
    await new Promise((resolve) => setTimeout(resolve, 0));
    // A tick that read the schedule before the host had the run.
    prompts.due(hourly(61_000));
    expect(pipeline.sendPrompt).toHaveBeenCalledOnce();
    prompts.due(hourly(3_601_000));
    await vi.waitFor(() => expect(taken).toEqual([1_000, 3_601_000]));
    expect(pipeline.sendPrompt).toHaveBeenCalledTimes(2);
  });
});
