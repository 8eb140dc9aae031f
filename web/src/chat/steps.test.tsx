import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ToolStep } from "../domain";
import { ApprovalCard } from "./ApprovalCard";
import { StepsList } from "./StepsList";
import { ToolStepRow } from "./ToolStepRow";

afterEach(cleanup);

function step(overrides: Partial<ToolStep>): ToolStep {
  return { id: "s1", name: "files__read_file", label: "Read notes.txt", args: { path: "notes.txt" }, status: "done", ...overrides };
}

function head(container: HTMLElement) {
  const button = container.querySelector<HTMLButtonElement>(".vk-step-head")!;
  return {
    button,
    dot: button.querySelector(".vk-step-dot")!,
    name: button.querySelector(".vk-step-name")!.textContent,
    summary: button.querySelector(".vk-step-summary")!.textContent,
    end: button.querySelector(".vk-step-end")!.textContent,
    chevron: button.querySelector(".vk-chevron"),
  };
}

describe("ToolStepRow", () => {
  it.each<[string, Partial<ToolStep>, string, string, boolean]>([
    ["running", { status: "running", durationMs: undefined }, "Read notes.txt", "running…", true],
    ["done", { status: "done", result: "hello", durationMs: 12_345 }, "Read notes.txt", "12s", false],
    ["denied", { status: "denied", label: "Read secrets", durationMs: 4200 }, "Denied - not run", "4.2s", false],
    ["failed with a multi-line error", { status: "failed", error: "ENOENT: no such file\n    at open()", durationMs: 3 }, "ENOENT: no such file", "3ms", false],
    ["failed without an error", { status: "failed", error: undefined, durationMs: 0 }, "Failed", "1ms", false],
    ["done without a label", { status: "done", label: "", args: { path: "a.txt", lines: 3 }, durationMs: 999 }, "path: a.txt  lines: 3", "999ms", false],
  ])("shows a %s step in its head", (_, overrides, summary, end, pulsing) => {
    const { container } = render(<ToolStepRow step={step(overrides)} />);
    const h = head(container);
    expect(h.name).toBe("files · read_file");
    expect(h.summary).toBe(summary);
    expect(h.end).toBe(end);
    expect(h.dot.classList.contains("vk-pulse")).toBe(pulsing);
    expect(container.firstElementChild!.className).toContain(`is-${overrides.status}`);
  });

  it("opens to the arguments and the whole error, and closes again", () => {
    const { container } = render(<ToolStepRow step={step({ status: "failed", error: "line one\nline two", result: "ignored" })} />);
    const { button } = head(container);
    expect(button.getAttribute("aria-expanded")).toBe("false");
    fireEvent.click(button);
    expect(button.getAttribute("aria-expanded")).toBe("true");
    const blocks = [...container.querySelectorAll(".vk-step-block")].map((b) => [
      b.querySelector(".vk-step-block-title")!.textContent,
      b.querySelector("pre")!.textContent,
    ]);
    expect(blocks).toEqual([
      ["Arguments", '{\n  "path": "notes.txt"\n}'],
      ["Error", "line one\nline two"],
    ]);
    fireEvent.click(button);
    expect(container.querySelector(".vk-step-body")).toBeNull();
  });

  it("shows the result when there is no error", () => {
    const { container } = render(<ToolStepRow step={step({ result: "42" })} />);
    fireEvent.click(head(container).button);
    expect(screen.getByText("Result")).toBeTruthy();
    expect(screen.getByText("42")).toBeTruthy();
  });

  it("cannot open without arguments, error or result, and shows no chevron", () => {
    const bare = step({ args: undefined as unknown as ToolStep["args"], result: undefined, status: "denied" });
    const { container } = render(<ToolStepRow step={bare} />);
    const h = head(container);
    expect(h.chevron).toBeNull();
    expect(h.button.hasAttribute("aria-expanded")).toBe(false);
    fireEvent.click(h.button);
    expect(container.querySelector(".vk-step-body")).toBeNull();
  });
});

describe("ApprovalCard", () => {
  const awaiting = step({ status: "awaiting", name: "remember", note: "Veska will save this to memory.", label: "Remember", args: { fact: "metric" } });

  it.each([
    ["Allow", ["approve", "s1", "once"]],
    ["Allow for this conversation", ["approve", "s1", "conversation"]],
    ["Deny", ["deny", "s1"]],
  ])("%s hands the decision on with the step id", (label, call) => {
    const calls: unknown[][] = [];
    render(<ApprovalCard step={awaiting} onApprove={(...a) => calls.push(["approve", ...a])} onDeny={(...a) => calls.push(["deny", ...a])} />);
    fireEvent.click(screen.getByRole("button", { name: label }));
    expect(calls).toEqual([call]);
  });

  it("shows the tool, the note (else the label) and the exact arguments", () => {
    const { container, rerender } = render(<ApprovalCard step={awaiting} onApprove={vi.fn()} onDeny={vi.fn()} />);
    expect(container.querySelector(".vk-approval-title")!.textContent).toBe("Veska wants to run remember");
    expect(container.querySelector(".vk-approval-note")!.textContent).toBe("Veska will save this to memory.");
    expect(container.querySelector(".vk-step-block-title")!.textContent).toBe("Exact arguments");
    expect(container.querySelector("pre")!.textContent).toBe('{\n  "fact": "metric"\n}');
    rerender(<ApprovalCard step={{ ...awaiting, note: undefined }} onApprove={vi.fn()} onDeny={vi.fn()} />);
    expect(container.querySelector(".vk-approval-note")!.textContent).toBe("Remember");
    rerender(<ApprovalCard step={{ ...awaiting, note: undefined, label: "" }} onApprove={vi.fn()} onDeny={vi.fn()} />);
    expect(container.querySelector(".vk-approval-note")).toBeNull();
  });
});

describe("StepsList", () => {
  it("draws awaiting steps as cards and the rest as rows, in order, and turns a card into a row", () => {
    const steps = [step({ id: "a", status: "done" }), step({ id: "b", status: "awaiting" }), step({ id: "c", status: "running" })];
    const { container, rerender } = render(<StepsList steps={steps} onApprove={vi.fn()} onDeny={vi.fn()} />);
    const kinds = () => [...container.querySelector(".vk-steps")!.children].map((el) => el.className.split(" ")[0]);
    expect(kinds()).toEqual(["vk-step", "vk-approval", "vk-step"]);
    rerender(<StepsList steps={steps.map((s) => (s.id === "b" ? { ...s, status: "running" as const } : s))} onApprove={vi.fn()} onDeny={vi.fn()} />);
    expect(kinds()).toEqual(["vk-step", "vk-step", "vk-step"]);
  });

  it("draws nothing without steps", () => {
    const { container } = render(<StepsList steps={[]} onApprove={vi.fn()} onDeny={vi.fn()} />);
    expect(container.innerHTML).toBe("");
  });
});
