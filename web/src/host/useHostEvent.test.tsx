import { renderHook, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { EngineStatus } from "../domain";
import { createHostCommands } from "./commands";
import { FakeShell } from "../testing/fakeShell";
import { useHostEvent } from "./useHostEvent";

describe("useHostEvent", () => {
  it("delivers to the latest handler and unsubscribes on unmount", async () => {
    const fake = new FakeShell();
    const host = createHostCommands(fake);
    const seen: string[] = [];
    const hook = renderHook(({ tag }) => useHostEvent(host.onEngineStatus, (s: EngineStatus) => seen.push(tag + s.state)), {
      initialProps: { tag: "first:" },
    });
    await waitFor(() => expect(fake.listenerCount("engine-status")).toBe(1));
    hook.rerender({ tag: "second:" });
    fake.emit("engine-status", { state: "ready" });
    expect(seen).toEqual(["second:ready"]);

    hook.unmount();
    await waitFor(() => expect(fake.listenerCount("engine-status")).toBe(0));
    expect(fake.ops.filter((o) => o.op === "invoke").map((o) => o.op === "invoke" && o.cmd)).toEqual([
      "plugin:event|listen",
      "plugin:event|unlisten",
    ]);
  });

  it("undoes a subscription that completes after unmount", async () => {
    const fake = new FakeShell();
    let answer: (id: number) => void = () => {};
    fake.on("plugin:event|listen", () => new Promise<number>((resolve) => (answer = resolve)));
    const host = createHostCommands(fake);
    const hook = renderHook(() => useHostEvent(host.onMcpChanged, () => {}));
    hook.unmount();
    answer(7);
    await waitFor(() =>
      expect(fake.ops.at(-1)).toEqual({
        op: "invoke",
        cmd: "plugin:event|unlisten",
        args: { event: "mcp-changed", eventId: 7 },
      }),
    );
  });
});
