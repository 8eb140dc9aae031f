import { act, render as rtlRender, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { PageServicesProvider } from "../services";
import { testPageServices } from "../testing/pageServices";
import { fakeDeps } from "../testing/fakeDeps";
import { createConversationStore } from "./conversationStore";
import { useAgentConversations, useConversationMessages, type AgentConversationsApi } from "./useAgentConversations";

/** The hook, with its messages followed as the chat follows them. */
function render(agent: string | null) {
  const deps = fakeDeps();
  const services = testPageServices(deps);
  const wrapper = ({ children }: { children: ReactNode }) => <PageServicesProvider services={services}>{children}</PageServicesProvider>;
  const store = createConversationStore(deps.storage);
  const hook = renderHook(
    ({ agentId }) => {
      const api = useAgentConversations(agentId, store);
      return { ...api, messages: useConversationMessages(api) };
    },
    { wrapper, initialProps: { agentId: agent } },
  );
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

  it("renders the state, stores a new conversation at once and later changes after the delay", () => {
    const r = render("a");
    type(r.hook, "hello");
    expect(r.hook.result.current.messages).toHaveLength(1);
    expect(r.hook.result.current.conversations.map((c) => c.title)).toEqual(["hello"]);
    act(() => r.hook.result.current.setMessages((m) => [...m, { id: "r", role: "assistant", content: "hi" }]));
    expect(r.stored()[0].messages).toHaveLength(1);
    act(() => r.deps.clock.advance(400));
    expect(r.stored()[0].messages).toHaveLength(2);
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

  it("draws the list again when it or the open conversation changes, not when only the messages do", () => {
    const deps = fakeDeps();
    const drawn = { list: 0, messages: 0 };
    const store = createConversationStore(deps.storage);
    let api!: AgentConversationsApi;
    function Messages({ source }: { source: AgentConversationsApi }) {
      drawn.messages++;
      return <p>{useConversationMessages(source).map((m) => m.content).join()}</p>;
    }
    function List() {
      drawn.list++;
      api = useAgentConversations("a", store);
      return (
        <>
          <ul>{api.conversations.map((c) => <li key={c.id}>{c.title}</li>)}</ul>
          <Messages source={api} />
        </>
      );
    }
    const view = rtlRender(<PageServicesProvider services={testPageServices(deps)}><List /></PageServicesProvider>);
    act(() => {
      api.ensureActive();
      api.setMessages([{ id: "m", role: "user", content: "" }]);
    });
    const before = { ...drawn };
    for (const content of ["a", "an", "ans"]) {
      act(() => api.setMessages([{ id: "m", role: "user", content }]));
    }
    expect(view.container.querySelector("p")!.textContent).toBe("ans");
    expect(drawn).toEqual({ list: before.list, messages: before.messages + 3 });
    act(() => deps.clock.advance(400));
    expect(drawn.list).toBeGreaterThan(before.list);
    expect(view.container.querySelector("li")!.textContent).toBe("ans");
    view.unmount();
  });
});
