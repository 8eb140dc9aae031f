import { act, cleanup, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { WITHDRAWN_TEXT } from "../assistant";
import { PageServicesProvider } from "../services";
import { CONVERSATIONS_KEY } from "../conversations";
import type { Conversation } from "../domain";
import { fakeDeps } from "../testing/fakeDeps";
import { commandsOver, testPageServices } from "../testing/pageServices";
import { textAnswer, toolCallAnswer } from "../testing/fakeServer";
import { FakeShell } from "../testing/fakeShell";
import { useChatSession, type ChatSessionInputs } from "./useChatSession";

afterEach(cleanup);

/** A session whose engine asks to remember a fact, then answers in words. */
function renderSession() {
  const requests: string[] = [];
  const replies = [toolCallAnswer("call-1", "remember", '{"fact":"Prefers tea"}'), textAnswer("Noted.")];
  const deps = fakeDeps({
    fetch: async (_url, init) => {
      requests.push(String(init?.body));
      return new Response(replies[requests.length - 1] ?? textAnswer(""), {
        headers: { "content-type": "text/event-stream" },
      });
    },
  });
  const shell = new FakeShell().on("memory_read", () => "").on("schedules_list", () => []);
  const inputs: ChatSessionInputs = {
    host: commandsOver(shell).host,
    agentId: null,
    engine: { state: "ready", baseUrl: "http://127.0.0.1:1" },
    engineNow: { current: { state: "ready", baseUrl: "http://127.0.0.1:1" } },
    connectorToolsNow: { current: [] },
    records: {
      accountsNow: { current: [] },
      policyNow: { current: null },
      agentsNow: { current: { agents: [], activeId: null } },
      setSchedules: () => {},
    },
  };
  const services = testPageServices(deps, shell);
  const wrapper = ({ children }: { children: ReactNode }) => <PageServicesProvider services={services}>{children}</PageServicesProvider>;
  const hook = renderHook(() => useChatSession(inputs), { wrapper });
  const awaitingApproval = async () => {
    act(() => hook.result.current.send("Remember that I prefer tea"));
    await waitFor(() => expect(hook.result.current.activity).toEqual({ activity: "approval", detail: "remember" }));
  };
  return { deps, requests, hook, awaitingApproval, shell };
}

describe("leaving while an answer waits for approval", () => {
  it.each([
    ["the page is hidden away", () => window.dispatchEvent(new Event("pagehide"))],
    ["the session is taken down", null],
  ])("when %s, the waiting tool call is withdrawn, not denied, and the model told so", async (_, leave) => {
    const { requests, hook, awaitingApproval, shell } = renderSession();
    await awaitingApproval();
    act(() => (leave ? leave() : hook.unmount()));
    await waitFor(() => expect(requests).toHaveLength(2));
    expect(requests[1]).toContain(JSON.stringify(WITHDRAWN_TEXT));
    expect(shell.commands().map((c) => c.cmd)).not.toContain("memory_write");
  });

  it("when the page is hidden away, the answer is stored at once, cut off, with no step left waiting", async () => {
    const { deps, awaitingApproval } = renderSession();
    await awaitingApproval();
    act(() => {
      window.dispatchEvent(new Event("pagehide"));
    });
    const [stored] = JSON.parse(deps.memory.getItem(CONVERSATIONS_KEY)!) as Conversation[];
    expect(stored.messages.map((m) => [m.role, m.pending ?? false, m.cutOff, m.steps?.map((s) => [s.name, s.status])])).toEqual([
      ["user", false, undefined, undefined],
      ["assistant", false, true, [["remember", "stopped"]]],
    ]);
  });
});
