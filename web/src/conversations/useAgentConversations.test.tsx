import { act, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { DepsProvider } from "../config";
import { fakeDeps } from "../testing/fakeDeps";
import { createConversationStore } from "./conversationStore";
import { useAgentConversations } from "./useAgentConversations";

function render(agent: string | null) {
  const deps = fakeDeps();
  const wrapper = ({ children }: { children: ReactNode }) => <DepsProvider deps={deps}>{children}</DepsProvider>;
  const hook = renderHook(({ agentId }) => useAgentConversations(agentId), {
    wrapper,
    initialProps: { agentId: agent },
  });
  return { deps, hook, stored: () => createConversationStore(deps.storage).list() };
}

function type(hook: ReturnType<typeof render>["hook"], text: string) {
  act(() => {
    hook.result.current.ensureActive();
    hook.result.current.setMessages([{ id: "u", role: "user", content: text }]);
  });
}

describe("useAgentConversations", () => {
  afterEach(() => {
    delete (document as { visibilityState?: string }).visibilityState;
  });

  it("renders the state and saves after the delay", () => {
    const r = render("a");
    type(r.hook, "hello");
    expect(r.hook.result.current.messages).toHaveLength(1);
    expect(r.stored()).toEqual([]);
    act(() => r.deps.clock.advance(400));
    expect(r.hook.result.current.conversations.map((c) => c.title)).toEqual(["hello"]);
  });

  it.each([
    ["the page is hidden", () => {
      Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true });
      document.dispatchEvent(new Event("visibilitychange"));
    }],
    ["the page is left", () => window.dispatchEvent(new Event("pagehide"))],
  ])("writes what was typed at once when %s", (_n, hide) => {
    const r = render(null);
    type(r.hook, "unsaved words");
    act(hide);
    expect(r.stored().map((c) => c.title)).toEqual(["unsaved words"]);
  });

  it("writes what was typed when the chat unmounts, and on an agent change", () => {
    const r = render("a");
    type(r.hook, "for a");
    r.hook.rerender({ agentId: "b" });
    expect(r.stored().map((c) => [c.title, c.agentId])).toEqual([["for a", "a"]]);
    expect(r.hook.result.current.activeId).toBeNull();
    type(r.hook, "for b");
    r.hook.unmount();
    expect(r.stored().map((c) => c.title).sort()).toEqual(["for a", "for b"]);
  });
});
