import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Agent, AgentsFile } from "../domain";
import { AgentPicker, agentSubtitle } from "./AgentPicker";

afterEach(cleanup);

const agent = (id: string, name: string, persona = "", enabledTools: string[] | null = null): Agent => ({
  id,
  name,
  persona,
  enabledTools,
  createdAt: 1,
});

function setup(file: AgentsFile) {
  const onSelect = vi.fn();
  const onManage = vi.fn();
  render(
    <>
      <textarea aria-label="composer" />
      <AgentPicker agents={file} onSelect={onSelect} onManage={onManage} />
    </>,
  );
  const button = screen.getByRole("button", { expanded: false });
  const open = () => fireEvent.click(screen.getByRole("button", { expanded: false }));
  const items = () => screen.getAllByRole("menuitem");
  const checked = () => items().filter((i) => i.querySelector(".vk-picker-check.is-selected")).map((i) => i.textContent);
  return { onSelect, onManage, button, open, items, checked };
}

describe("AgentPicker", () => {
  it.each<[string, Agent, string]>([
    ["a trimmed persona and all tools", agent("a", "A", "  Terse.  "), "Terse. · all tools"],
    ["no persona and a tool count", agent("a", "A", " ", ["calculate", "remember"]), "No persona · 2 tools"],
    ["an empty selection", agent("a", "A", "x", []), "x · 0 tools"],
  ])("subtitle with %s", (_, a, expected) => {
    expect(agentSubtitle(a)).toBe(expected);
  });

  it("lists the default assistant, the agents in file order, then managing; marks the active one", () => {
    const { button, open, items, checked, onSelect } = setup({
      agents: [agent("r", "Researcher", "Digs."), agent("w", "Writer")],
      activeId: "w",
    });
    expect(button.textContent).toBe("Writer▾");
    open();
    expect(items().map((i) => i.textContent)).toEqual([
      "✓VeskaDefault assistant · all tools",
      "✓ResearcherDigs. · all tools",
      "✓WriterNo persona · all tools",
      "Manage agents…",
    ]);
    expect(checked()).toEqual(["✓WriterNo persona · all tools"]);
    fireEvent.click(items()[1]);
    expect(onSelect).toHaveBeenCalledWith("r");
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("reads Veska with no check mark when the active id names no agent", () => {
    const { button, open, checked } = setup({ agents: [agent("r", "Researcher")], activeId: "gone" });
    expect(button.textContent).toBe("Veska▾");
    open();
    expect(checked()).toEqual([]);
  });

  it("offers to create an agent when there is none, and the default assistant chooses null", () => {
    const { open, items, checked, onManage, onSelect } = setup({ agents: [], activeId: null });
    open();
    expect(checked()).toEqual(["✓VeskaDefault assistant · all tools"]);
    fireEvent.click(screen.getByRole("menuitem", { name: "Create an agent…" }));
    expect(onManage).toHaveBeenCalledTimes(1);
    open();
    fireEvent.click(items()[0]);
    expect(onSelect).toHaveBeenCalledWith(null);
  });

  it("closes on Escape anywhere, on a press outside, and on a second click; not on a press inside", () => {
    const { open, button } = setup({ agents: [], activeId: null });
    open();
    expect(button.getAttribute("aria-expanded")).toBe("true");
    fireEvent.mouseDown(within(screen.getByRole("menu")).getAllByRole("menuitem")[0]);
    expect(screen.queryByRole("menu")).not.toBeNull();
    fireEvent.keyDown(screen.getByLabelText("composer"), { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    open();
    fireEvent.mouseDown(screen.getByLabelText("composer"));
    expect(screen.queryByRole("menu")).toBeNull();
    open();
    fireEvent.click(button);
    expect(screen.queryByRole("menu")).toBeNull();
  });
});
