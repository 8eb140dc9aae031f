import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { scheduleTiming } from "./MemorySection";
import { makeSettingsHost, type SettingsHostState } from "../testing/settingsHost";

afterEach(cleanup);

async function open(state: Partial<SettingsHostState>) {
  const host = makeSettingsHost(state);
  host.render({ initialSection: "memory" });
  await screen.findByRole("heading", { name: "Memory" });
  await act(async () => {});
  return host;
}

const memory = () => within(screen.getByRole("region", { name: "Memory" }));
const tasks = () => within(screen.getByRole("region", { name: "Scheduled tasks" }));

describe("memory", () => {
  it("shows the text as stored and clears it at once with an empty write", async () => {
    const host = await open({ memory: "- Prefers metric\n- Lives in Oslo\n" });
    expect(memory().getByText(/Prefers metric/).textContent).toBe("- Prefers metric\n- Lives in Oslo\n");
    fireEvent.click(memory().getByRole("button", { name: "Clear memory" }));
    expect(host.callsOf("memory_write")).toEqual([{ content: "" }]);
    expect(memory().getByText("Nothing remembered yet.")).toBeTruthy();
    expect(memory().queryByRole("button", { name: "Clear memory" })).toBeNull();
  });

  it("a memory of blank lines counts as empty", async () => {
    await open({ memory: "\n  \n\t\n" });
    expect(memory().getByText("Nothing remembered yet.")).toBeTruthy();
    expect(memory().queryByRole("button", { name: "Clear memory" })).toBeNull();
  });

  it("a refused clear shows the host's words", async () => {
    const host = await open({ memory: "fact" });
    host.fail("memory_write", "memory.md: Permission denied (os error 13)");
    await act(async () => fireEvent.click(memory().getByRole("button", { name: "Clear memory" })));
    expect(memory().getByText("memory.md: Permission denied (os error 13)")).toBeTruthy();
  });
});

describe("scheduled tasks", () => {
  it.each([
    [{ everyMinutes: 30, atMs: 5 }, "Every 30 min"],
    [{ atMs: 1_700_000_000_000 }, "Once at <1700000000000>"],
    [{}, "-"],
  ])("timing of %j reads %s", (timing, text) => {
    expect(scheduleTiming({ id: "s", prompt: "p", ...timing }, (ms) => `<${ms}>`)).toBe(text);
  });

  it("lists the schedules and removes one at once by id", async () => {
    const host = await open({
      schedules: [
        { id: "s1", prompt: "Stretch", everyMinutes: 20, lastRunMs: 1 },
        { id: "s2", prompt: "Call mum", atMs: Date.UTC(2026, 11, 24, 18) },
      ],
    });
    expect(tasks().getByText("Every 20 min")).toBeTruthy();
    expect(tasks().getByText(`Once at ${new Date(Date.UTC(2026, 11, 24, 18)).toLocaleString()}`)).toBeTruthy();
    fireEvent.click(within(tasks().getByText("Stretch").closest(".vk-card") as HTMLElement).getByRole("button", { name: "Remove" }));
    expect(host.callsOf("schedules_remove")).toEqual([{ id: "s1" }]);
    expect(tasks().queryByText("Stretch")).toBeNull();
    fireEvent.click(tasks().getByRole("button", { name: "Remove" }));
    expect(tasks().getByText("No scheduled tasks.")).toBeTruthy();
  });

  it("a refused removal stays reported after a later removal succeeds", async () => {
    const host = await open({ schedules: [{ id: "s1", prompt: "A" }, { id: "s2", prompt: "B" }] });
    host.fail("schedules_remove", "schedules.json: Input/output error (os error 5)");
    await act(async () => fireEvent.click(tasks().getAllByRole("button", { name: "Remove" })[0]));
    host.fail("schedules_remove", null);
    await act(async () => fireEvent.click(tasks().getAllByRole("button", { name: "Remove" })[0]));
    expect(tasks().getByText("schedules.json: Input/output error (os error 5)")).toBeTruthy();
  });
});
