import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ChatActivity, ToolStep } from "../domain";
import { ApprovalRegistry, DENIAL_TEXT, makeRunToolStep, settleSteps, WITHDRAWN_TEXT, type ToolStepServices } from "./approvals";

function setup(executor: ToolStepServices["executor"] = async () => "result") {
  let clock = 1000;
  let uuid = 0;
  const steps: ToolStep[] = [];
  const activities: (ChatActivity | null)[] = [];
  const services: ToolStepServices & { approvals: ApprovalRegistry } = {
    executor: vi.fn(executor),
    steps: {
      add: (s) => steps.push({ ...s }),
      update: (id, patch) => {
        const i = steps.findIndex((s) => s.id === id);
        steps[i] = { ...steps[i], ...patch };
      },
    },
    setActivity: (a) => activities.push(a),
    approvals: new ApprovalRegistry(),
    allowedForConversation: new Set(),
    now: () => clock,
    randomUUID: () => `step-${++uuid}`,
  };
  return { services, steps, activities, run: makeRunToolStep(services), tick: (ms: number) => (clock += ms) };
}

/** Waits until the call is waiting for the user. */
async function waitingFor(registry: ApprovalRegistry, stepId: string) {
  await vi.waitFor(() => expect(registry.isWaiting(stepId)).toBe(true));
}

describe("runToolStep", () => {
  let t: ReturnType<typeof setup>;
  beforeEach(() => {
    t = setup();
  });

  it("runs a tool that needs no approval at once and records the result", async () => {
    const result = t.run("calculate", { expression: "1+1" });
    t.tick(25);
    await expect(result).resolves.toBe("result");
    expect(t.steps).toEqual([
      { id: "step-1", name: "calculate", label: "1+1", args: { expression: "1+1" }, status: "done", result: "result", durationMs: 25 },
    ]);
    expect(t.activities).toEqual([{ activity: "tool", detail: "calculate" }, { activity: "writing" }]);
  });

  it.each([
    ["once", "done"],
    ["conversation", "done"],
    ["deny", "denied"],
  ] as const)("asks before a connector tool; %s leaves the step %s", async (decision, status) => {
    const call = t.run("fs__write_file", { path: "/a" });
    await waitingFor(t.services.approvals, "step-1");
    expect(t.steps[0]).toMatchObject({ status: "awaiting", label: "/a" });
    expect(t.steps[0].note).toMatch(/^Runs a tool from your "fs" connector/);
    expect(t.activities).toEqual([{ activity: "approval", detail: "fs__write_file" }]);
    expect(t.services.executor).not.toHaveBeenCalled();

    t.tick(500);
    t.services.approvals.resolve("step-1", decision);
    const answer = await call;
    expect(t.steps[0]).toMatchObject({ status, durationMs: 500 });
    if (decision === "deny") {
      expect(answer).toBe(DENIAL_TEXT);
      expect(t.services.executor).not.toHaveBeenCalled();
      expect(t.activities.at(-1)).toEqual({ activity: "writing" });
    } else {
      expect(answer).toBe("result");
      expect(t.services.executor).toHaveBeenCalledWith("fs__write_file", { path: "/a" });
      expect(t.activities.slice(1)).toEqual([{ activity: "tool", detail: "fs__write_file" }, { activity: "writing" }]);
    }
    expect(t.services.allowedForConversation.has("fs__write_file")).toBe(decision === "conversation");
  });

  it("asks every time until the tool is allowed for the conversation", async () => {
    const first = t.run("fs__write_file", {});
    await waitingFor(t.services.approvals, "step-1");
    t.services.approvals.resolve("step-1", "once");
    await first;

    const second = t.run("fs__write_file", {});
    await waitingFor(t.services.approvals, "step-2");
    t.services.approvals.resolve("step-2", "conversation");
    await second;

    await expect(t.run("fs__write_file", {})).resolves.toBe("result");
    expect(t.steps[2]).toMatchObject({ status: "done" });
    expect(t.steps[2].note).toBeUndefined();
    // another tool still asks
    void t.run("fs__delete", {});
    await waitingFor(t.services.approvals, "step-4");
  });

  it("records a failed tool and passes the failure on", async () => {
    t = setup(async () => {
      throw "host: disk full";
    });
    await expect(t.run("get_datetime", {})).rejects.toBe("host: disk full");
    expect(t.steps[0]).toMatchObject({ status: "failed", error: "host: disk full", durationMs: 0 });
    expect(t.activities.at(-1)).toEqual({ activity: "writing" });
  });

  it("takes a decision once and ignores unknown steps", async () => {
    const call = t.run("remember", { fact: "x" });
    await waitingFor(t.services.approvals, "step-1");
    t.services.approvals.resolve("nope", "once");
    expect(t.services.approvals.isWaiting("step-1")).toBe(true);
    t.services.approvals.resolve("step-1", "deny");
    t.services.approvals.resolve("step-1", "once");
    await expect(call).resolves.toBe(DENIAL_TEXT);
    expect(t.steps[0].status).toBe("denied");
  });

  it("withdraws every waiting call when the root goes away: stopped, never denied, and the model told so", async () => {
    const a = t.run("remember", { fact: "x" });
    const b = t.run("schedule_task", { prompt: "p", everyMinutes: 5 });
    await waitingFor(t.services.approvals, "step-2");
    expect(t.steps[1].note).toBe("Creates a scheduled task that will make Veska act on its own later, repeatedly.");
    t.services.approvals.withdrawAll();
    await expect(Promise.all([a, b])).resolves.toEqual([WITHDRAWN_TEXT, WITHDRAWN_TEXT]);
    expect(t.steps.map((s) => s.status)).toEqual(["stopped", "stopped"]);
    expect(t.services.executor).not.toHaveBeenCalled();
    expect(t.services.approvals.size).toBe(0);
  });
});

describe("ApprovalRegistry", () => {
  it("tells of a call waiting in a conversation other than the one on screen", () => {
    const registry = new ApprovalRegistry();
    void registry.wait("a", "open");
    void registry.wait("b");
    expect(registry.waitingElsewhere("open")).toBeNull();
    void registry.wait("c", "left");
    expect(registry.waitingElsewhere("open")).toBe("left");
    expect(registry.waitingElsewhere(null)).toBe("open");
  });

  it("stops a call waiting when its answer ends, and no other", async () => {
    const registry = new ApprovalRegistry();
    const ended = new AbortController();
    const stopped = registry.wait("a", "c1", ended.signal);
    void registry.wait("b", "c1");
    ended.abort(new Error("stopped"));
    await expect(stopped).rejects.toThrow("stopped");
    expect(["a", "b"].map((id) => registry.isWaiting(id))).toEqual([false, true]);
    registry.resolve("a", "once");
    expect(registry.size).toBe(1);
  });
});

describe("settleSteps", () => {
  it("stops waiting steps (nobody decided them) and fails running ones", () => {
    const step = (id: string, status: ToolStep["status"]): ToolStep => ({ id, name: "n", label: "", args: {}, status });
    expect(
      settleSteps([
        step("a", "awaiting"),
        step("b", "running"),
        step("c", "done"),
        step("d", "denied"),
        step("e", "failed"),
        step("f", "stopped"),
      ]).map((s) => s.status),
    ).toEqual(["stopped", "failed", "done", "denied", "failed", "stopped"]);
  });

  it("keeps a running step's error and says it was interrupted when it has none", () => {
    const running = (id: string, error?: string): ToolStep => ({ id, name: "n", label: "", args: {}, status: "running", ...(error ? { error } : {}) });
    expect(settleSteps([running("a"), running("b", "disk full")]).map((s) => s.error)).toEqual(["Interrupted.", "disk full"]);
  });
});
