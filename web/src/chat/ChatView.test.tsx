import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ChatMessage, ToolStep } from "../domain";
import { ChatView, type ChatViewProps } from "./ChatView";

afterEach(cleanup);

const user: ChatMessage = { id: "u1", role: "user", content: "Hello\n  there" };
const awaitingStep: ToolStep = { id: "t1", name: "remember", label: "Remember", args: {}, status: "awaiting", note: "Save it" };

function answer(overrides: Partial<ChatMessage>): ChatMessage {
  return { id: "a1", role: "assistant", content: "", ...overrides };
}

function renderView(messages: ChatMessage[], props: Partial<ChatViewProps> = {}) {
  const all: ChatViewProps = { messages, onSend: vi.fn(), busy: false, disabled: false, onApprove: vi.fn(), onDeny: vi.fn(), ...props };
  return render(<ChatView {...all} />);
}

describe("ChatView", () => {
  it("shows the empty state only without messages", () => {
    const { rerender } = renderView([], { emptyState: <h1>Ask Veska anything</h1> });
    expect(screen.getByText("Ask Veska anything")).toBeTruthy();
    rerender(<ChatView messages={[user]} onSend={vi.fn()} busy={false} disabled={false} onApprove={vi.fn()} onDeny={vi.fn()} emptyState={<h1>Ask Veska anything</h1>} />);
    expect(screen.queryByText("Ask Veska anything")).toBeNull();
  });

  it("shows a user prompt as typed, without Markdown", () => {
    const { container } = renderView([{ ...user, content: "**not bold**\nsecond line" }]);
    const bubble = container.querySelector(".vk-user-bubble")!;
    expect(bubble.textContent).toBe("**not bold**\nsecond line");
    expect(bubble.querySelector("strong")).toBeNull();
  });

  it.each<[string, Partial<ChatMessage>, { body: boolean; caret: boolean; badge: boolean; card: boolean }]>([
    ["an empty pending answer", { pending: true }, { body: true, caret: true, badge: false, card: false }],
    ["a streaming answer with its route", { pending: true, content: "Par", route: { tier: "local", locationLabel: "your computer" } }, { body: true, caret: true, badge: false, card: false }],
    ["a pending answer waiting for approval", { pending: true, steps: [awaitingStep] }, { body: false, caret: false, badge: false, card: true }],
    ["a pending answer whose step runs", { pending: true, steps: [{ ...awaitingStep, status: "running" }] }, { body: true, caret: true, badge: false, card: false }],
    ["a finished answer", { pending: false, content: "Paris.", route: { tier: "local", locationLabel: "your computer" } }, { body: true, caret: false, badge: true, card: false }],
    ["a finished empty answer", { content: "" }, { body: false, caret: false, badge: false, card: false }],
  ])("draws %s", (_, overrides, expected) => {
    const { container } = renderView([user, answer(overrides)]);
    expect(container.querySelector(".vk-answer") !== null).toBe(expected.body);
    expect(container.querySelector(".vk-answer.is-pending") !== null).toBe(expected.caret);
    expect(container.querySelector(".vk-route") !== null).toBe(expected.badge);
    expect(container.querySelector(".vk-approval") !== null).toBe(expected.card);
  });

  it.each([
    [{ tier: "local", locationLabel: "your computer" }, "Local · your computer"],
    [{ tier: "provider", locationLabel: "your OpenAI account" }, "Connected account · your OpenAI account"],
  ] as const)("labels the route %j", (route, text) => {
    const { container } = renderView([answer({ content: "ok", route })]);
    expect(container.querySelector(".vk-route")!.textContent).toBe(text);
  });

  it("renders the answer as Markdown inside veska-md", () => {
    const { container } = renderView([answer({ content: "**bold** and `code`" })]);
    const body = container.querySelector(".veska-md")!;
    expect(body.querySelector("strong")?.textContent).toBe("bold");
    expect(body.querySelector("code")?.textContent).toBe("code");
  });

  it.each<[string, Partial<ChatMessage>, string]>([
    ["live while pending without a time", { pending: true, reasoning: "hmm" }, "Thinking…"],
    ["timed once the reasoning closed", { pending: true, reasoning: "hmm", reasoningMs: 2300 }, "Thought for 2.3s"],
    ["untimed after the answer", { pending: false, reasoning: "hmm" }, "Thought about this"],
  ])("labels the reasoning %s", (_, overrides, label) => {
    const { container } = renderView([answer(overrides)]);
    const toggle = container.querySelector(".vk-reasoning-toggle")!;
    expect(toggle.textContent).toBe(label);
    expect(container.querySelector(".vk-reasoning-text")).toBeNull();
    fireEvent.click(toggle);
    expect(container.querySelector(".vk-reasoning-text")!.textContent).toBe("hmm");
  });

  it("hands approvals and denials of a card to the root", () => {
    const onApprove = vi.fn();
    const onDeny = vi.fn();
    renderView([answer({ pending: true, steps: [awaitingStep] })], { onApprove, onDeny });
    fireEvent.click(screen.getByRole("button", { name: "Allow for this conversation" }));
    fireEvent.click(screen.getByRole("button", { name: "Deny" }));
    expect(onApprove).toHaveBeenCalledWith("t1", "conversation");
    expect(onDeny).toHaveBeenCalledWith("t1");
  });

  it("shows a text status as a paragraph and an element as it is", () => {
    const { container, rerender } = renderView([], { status: "Starting local engine…" });
    expect(container.querySelector("p.vk-status-text")!.textContent).toBe("Starting local engine…");
    rerender(<ChatView messages={[]} onSend={vi.fn()} busy={false} disabled={false} onApprove={vi.fn()} onDeny={vi.fn()} status={<span data-testid="line">x</span>} />);
    expect(container.querySelector("p.vk-status-text")).toBeNull();
    expect(screen.getByTestId("line")).toBeTruthy();
  });

  it("follows to the end on every change, also after the user scrolled up", () => {
    const height = vi.spyOn(HTMLElement.prototype, "scrollHeight", "get").mockReturnValue(900);
    const streamed = (content: string) => [user, answer({ pending: true, content })];
    const { container, rerender } = renderView(streamed("Par"));
    const list = container.querySelector<HTMLElement>(".vk-messages")!;
    expect(list.scrollTop).toBe(900);
    list.scrollTop = 100;
    height.mockReturnValue(1200);
    rerender(<ChatView messages={streamed("Paris is")} onSend={vi.fn()} busy disabled={false} onApprove={vi.fn()} onDeny={vi.fn()} />);
    expect(list.scrollTop).toBe(1200);
  });
});
