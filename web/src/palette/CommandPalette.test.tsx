import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { CommandPalette } from "./CommandPalette";
import type { PaletteCommand } from "./scorer";

afterEach(cleanup);

function setup(labels = ["New chat", "Open Tools settings", "Clear memory"]) {
  const log: string[] = [];
  const commands: PaletteCommand[] = labels.map((label, i) => ({
    id: `c${i}`,
    label,
    group: "G",
    run: () => log.push(`run ${label}`),
  }));
  const onClose = vi.fn(() => log.push("close"));
  render(<CommandPalette commands={commands} onClose={onClose} />);
  const input = screen.getByPlaceholderText("Search commands…");
  const selected = () => screen.queryByRole("option", { selected: true })?.textContent ?? null;
  const key = (k: string) => fireEvent.keyDown(input, { key: k });
  const type = (text: string) => fireEvent.change(input, { target: { value: text } });
  return { log, onClose, input, selected, key, type };
}

describe("CommandPalette", () => {
  it("focuses the query and starts on the first row", () => {
    const { input, selected } = setup();
    expect(document.activeElement).toBe(input);
    expect(selected()).toBe("New chatG");
  });

  it("wraps with the arrows in both directions", () => {
    const { key, selected } = setup();
    key("ArrowUp");
    expect(selected()).toBe("Clear memoryG");
    key("ArrowDown");
    expect(selected()).toBe("New chatG");
    key("ArrowDown");
    key("ArrowDown");
    expect(selected()).toBe("Clear memoryG");
  });

  it("cancels the default action of the keys it handles, and only of those", () => {
    const { input } = setup();
    for (const [k, handled] of [
      ["ArrowDown", true],
      ["ArrowUp", true],
      ["Enter", true],
      ["a", false],
    ] as const) {
      expect(fireEvent.keyDown(input, { key: k })).toBe(!handled);
    }
  });

  it("runs the selected row on Enter: closes first, then runs", () => {
    const { key, log } = setup();
    key("ArrowDown");
    key("Enter");
    expect(log).toEqual(["close", "run Open Tools settings"]);
  });

  it("keeps an index that still names a row, resets one that does not", () => {
    const { key, type, selected } = setup(["alpha", "beta", "gamma", "delta"]);
    key("ArrowDown");
    key("ArrowDown");
    expect(selected()).toBe("gammaG");
    // "l" leaves two rows (alpha, delta): index 2 names none any more.
    type("l");
    expect(screen.getAllByRole("option")).toHaveLength(2);
    expect(selected()).toBe("alphaG");
    key("ArrowDown");
    type("a");
    // Four rows again: index 1 still names a row, now another command.
    expect(screen.getAllByRole("option")).toHaveLength(4);
    expect(selected()).toBe("betaG");
  });

  it("shows the query as typed when nothing matches; Enter does nothing there, Escape closes", () => {
    const { key, type, log, onClose } = setup();
    type(" Zz? ");
    expect(screen.getByText("Nothing matches “ Zz? ”.")).toBeTruthy();
    key("ArrowDown");
    key("ArrowUp");
    key("Enter");
    expect(log).toEqual([]);
    key("Escape");
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("selects the row under the pointer and runs a clicked row", () => {
    const { selected, log } = setup();
    const row = screen.getByRole("option", { name: /Clear memory/ });
    fireEvent.mouseEnter(row);
    expect(selected()).toBe("Clear memoryG");
    fireEvent.click(screen.getByRole("option", { name: /Open Tools/ }));
    expect(log).toEqual(["close", "run Open Tools settings"]);
  });

  it("closes on a press on the backdrop, not inside the panel", () => {
    const { onClose, input } = setup();
    fireEvent.mouseDown(input);
    fireEvent.mouseDown(screen.getByRole("dialog"));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(screen.getByRole("dialog").parentElement!);
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
