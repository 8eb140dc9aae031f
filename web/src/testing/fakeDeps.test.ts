import { describe, expect, it } from "vitest";
import { ManualClock, fakeDeps } from "./fakeDeps";

describe("ManualClock", () => {
  it("fires due timers in time order, repeats intervals, honours clears", () => {
    const clock = new ManualClock(1000);
    const fired: string[] = [];
    clock.setTimeout(() => fired.push(`b@${clock.now()}`), 200);
    clock.setTimeout(() => fired.push(`a@${clock.now()}`), 100);
    const gone = clock.setTimeout(() => fired.push("never"), 150);
    const tick = clock.setInterval(() => fired.push(`tick@${clock.now()}`), 120);
    clock.clearTimeout(gone);
    clock.advance(250);
    clock.clearInterval(tick);
    clock.advance(1000);
    expect(fired).toEqual(["a@1100", "tick@1120", "b@1200", "tick@1240"]);
    expect(clock.now()).toBe(2250);
    expect(clock.pendingCount).toBe(0);
  });

  it("runs a timer that a timer sets, when it falls due within the same advance", () => {
    const clock = new ManualClock(0);
    const fired: number[] = [];
    clock.setTimeout(() => clock.setTimeout(() => fired.push(clock.now()), 50), 50);
    clock.advance(100);
    expect(fired).toEqual([100]);
  });
});

describe("fakeDeps", () => {
  it("gives distinct v4-shaped ids and refuses network use", () => {
    const deps = fakeDeps();
    const a = deps.randomUUID();
    expect(a).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(deps.randomUUID()).not.toBe(a);
    expect(() => deps.fetch("http://127.0.0.1/")).toThrow(/not available/);
    expect(() => new deps.WebSocket("ws://127.0.0.1/")).toThrow(/not available/);
  });
});
