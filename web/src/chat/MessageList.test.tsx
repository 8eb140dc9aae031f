import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ChatMessage, ToolStep } from "../domain";
import { AgentConversations, createConversationStore, useConversationMessages } from "../conversations";
import { fakeDeps } from "../testing/fakeDeps";
import { ChatView } from "./ChatView";

// Counts how often each answer's steps are drawn; drawing stays the real one.
const drawn = vi.hoisted(() => new Map<string, number>());
vi.mock("./StepsList", async (importOriginal) => {
  const original = await importOriginal<typeof import("./StepsList")>();
  return {
    ...original,
    StepsList: (props: Parameters<typeof original.StepsList>[0]) => {
      const id = props.steps[0]?.id;
      if (id) drawn.set(id, (drawn.get(id) ?? 0) + 1);
      return original.StepsList(props);
    },
  };
});

afterEach(() => {
  cleanup();
  drawn.clear();
});

const step = (id: string, status: ToolStep["status"]): ToolStep => ({ id, name: "remember", label: "Remember", args: {}, status });

describe("the message list while an answer streams", () => {
  it("draws only the answer that changed and keeps its handlers current", () => {
    const earlier: ChatMessage[] = [
      { id: "u1", role: "user", content: "First" },
      { id: "a1", role: "assistant", content: "Done.", steps: [step("early", "done")] },
      { id: "u2", role: "user", content: "Second" },
    ];
    const streaming = (content: string): ChatMessage => ({ id: "a2", role: "assistant", content, pending: true, steps: [step("late", "awaiting")] });
    const denied: string[] = [];
    // Like the root, each render hands new handler functions.
    const view = (content: string, round: number) => (
      <ChatView
        messages={[...earlier, streaming(content)]}
        onSend={() => {}}
        busy
        disabled={false}
        onApprove={() => {}}
        onDeny={(id) => denied.push(`${round}:${id}`)}
      />
    );
    const { rerender } = render(view("", 0));
    for (let round = 1; round <= 5; round++) rerender(view("word ".repeat(round), round));

    expect(drawn.get("early")).toBe(1);
    expect(drawn.get("late")).toBe(6);
    fireEvent.click(screen.getByRole("button", { name: "Deny" }));
    expect(denied).toEqual(["5:late"]);
  });
});

describe("the message list over the open conversation", () => {
  it("draws a message replaced in place, and no other message nor the list again", () => {
    const deps = fakeDeps();
    const chats = new AgentConversations(createConversationStore(deps.storage), deps, null);
    chats.ensureActive();
    const streaming = (content: string): ChatMessage => ({ id: "a2", role: "assistant", content, pending: true, steps: [step("late", "running")] });
    chats.setMessages([
      { id: "u1", role: "user", content: "First" },
      { id: "a1", role: "assistant", content: "Done.", steps: [step("early", "done")] },
      { id: "u2", role: "user", content: "Second" },
      streaming(""),
    ]);
    let listDrawn = 0;
    function Chat() {
      const messages = useConversationMessages(chats);
      listDrawn++;
      return <ChatView messages={messages} subscribeMessage={chats.subscribeMessage} onSend={() => {}} busy disabled={false} onApprove={() => {}} onDeny={() => {}} />;
    }
    const { container } = render(<Chat />);
    // The first write copies the list handed in; later ones write into that copy.
    act(() => void chats.replaceMessage(streaming("word")));
    const drawnBefore = listDrawn;
    for (let round = 2; round <= 5; round++) act(() => void chats.replaceMessage(streaming("word ".repeat(round))));

    expect(listDrawn).toBe(drawnBefore);
    expect(drawn.get("early")).toBe(1);
    expect(drawn.get("late")).toBe(6);
    expect(container.querySelectorAll(".vk-answer")[1].textContent).toBe("word word word word word");
  });
});
