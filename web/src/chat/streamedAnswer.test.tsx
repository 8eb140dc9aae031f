import { act, cleanup, render } from "@testing-library/react";
import { useSyncExternalStore } from "react";
import ReactMarkdown, { defaultUrlTransform } from "react-markdown";
import remarkGfm from "remark-gfm";
import { afterEach, describe, expect, it } from "vitest";
import { ApprovalRegistry } from "../assistant/approvals";
import { createSendPipeline, type PipelineServices } from "../assistant/sendPipeline";
import { FakeToolHost } from "../testing/fakeHost";
import { chunk, sse } from "../testing/fakeServer";
import { conversationAccess } from "../assistant/useSendPipeline";
import { fakeDeps } from "../testing/fakeDeps";
import { AgentConversations, createConversationStore } from "../conversations";
import type { ChatMessage } from "../domain";
import { ChatView } from "./ChatView";
import { CodeBlock } from "./CodeBlock";
import { StepsList } from "./StepsList";

afterEach(cleanup);

// What an answer looked like when each piece was drawn on its own: the whole
// text through one Markdown rendering, the steps through the steps list.
function expectedBody(message: ChatMessage): string {
  const { container, unmount } = render(
    <>
      <ReactMarkdown remarkPlugins={[remarkGfm]} components={{ pre: CodeBlock }} urlTransform={defaultUrlTransform} skipHtml={false}>
        {message.content}
      </ReactMarkdown>
      {message.pending && message.content === "" && <span className="vk-caret vk-pulse" aria-hidden="true" />}
    </>,
  );
  const html = container.innerHTML;
  unmount();
  return html;
}

function expectedSteps(message: ChatMessage): string {
  const { container, unmount } = render(<StepsList steps={message.steps ?? []} onApprove={() => {}} onDeny={() => {}} />);
  const html = container.innerHTML;
  unmount();
  return html;
}

function expectDrawnAsBefore(root: HTMLElement, message: ChatMessage, where: string) {
  const body = root.querySelector(".vk-answer");
  expect(body?.innerHTML, where).toBe(expectedBody(message));
  expect(body?.classList.contains("is-pending"), where).toBe(message.pending === true);
  expect(root.querySelector(".vk-steps")?.outerHTML ?? "", where).toBe(expectedSteps(message));
}

/** A reply body handed out in the given pieces, drawing the frames asked for before each further piece. */
function replyIn(pieces: Uint8Array[], between: () => void): Response {
  let next = 0;
  const body = new ReadableStream<Uint8Array>({
    pull(controller) {
      if (next > 0) between();
      if (next === pieces.length) controller.close();
      else controller.enqueue(pieces[next++]);
    },
  });
  return { ok: true, status: 200, body, text: async () => "" } as unknown as Response;
}

const encoder = new TextEncoder();

function piecesOf(text: string, size: number): string[] {
  const out: string[] = [];
  for (let i = 0; i < text.length; i += size) out.push(text.slice(i, i + size));
  return out;
}

async function streamAnswer(firstPass: Uint8Array[], cut: number, secondPass: string) {
  const deps = fakeDeps();
  const store = createConversationStore(deps.memory);
  const chats = new AgentConversations(store, deps, null);
  const frames = new Set<() => void>();
  let root!: HTMLElement;
  const answer = () => chats.getSnapshot().messages.at(-1)!;
  const drawFrames = () => {
    for (const apply of [...frames]) {
      frames.delete(apply);
      apply();
    }
    expectDrawnAsBefore(root, answer(), `while streaming, cut at ${cut}`);
  };
  let request = 0;
  deps.fetch = (async () =>
    request++ === 0
      ? replyIn(firstPass, drawFrames)
      : replyIn([encoder.encode(secondPass)], drawFrames)) as typeof fetch;
  const services: PipelineServices = {
    state: () => ({
      engine: { state: "ready", baseUrl: "http://127.0.0.1:8317" },
      accounts: [],
      policy: null,
      agents: { agents: [], activeId: null },
      connectorTools: [],
    }),
    // Each change of the conversation is drawn before the test looks.
    conversation: conversationAccess({
      getSnapshot: chats.getSnapshot,
      setMessages: (update) => act(() => chats.setMessages(update)),
      replaceMessage: (message) => {
        let shown = false;
        act(() => {
          shown = chats.replaceMessage(message);
        });
        return shown;
      },
      ensureActive: () => {
        let id = "";
        act(() => {
          id = chats.ensureActive();
        });
        return id;
      },
      updateStored: chats.updateStored,
    }),
    host: new FakeToolHost(),
    deps,
    setSchedules: () => {},
    setAccountFailure: () => {},
    approvals: new ApprovalRegistry(),
    allowedForConversation: new Set(),
    promptEnvironment: () => ({ now: 0, timeZone: "UTC", locale: "en-GB" }),
    frame: (apply) => {
      frames.add(apply);
      return () => frames.delete(apply);
    },
  };
  function Chat() {
    const { messages } = useSyncExternalStore(chats.subscribe, chats.getSnapshot);
    return (
      <ChatView
        messages={messages}
        subscribeMessage={chats.subscribeMessage}
        onSend={() => {}}
        busy={false}
        disabled={false}
        onApprove={() => {}}
        onDeny={() => {}}
      />
    );
  }
  root = render(<Chat />).container;
  await createSendPipeline(() => services).sendPrompt("Show me");
  return { root, message: answer() };
}

const answers: [string, string, string][] = [
  ["a code fence", "Run this — it's quick:\n\n```sh\nnpm ci\n\nnpm test\n```\n", "\nDone ✓."],
  ["a table", "| model | size |\n|:--|--:|\n| 4B | 2.5 GB |\n", "| 8B | 5.0 GB |\n\nPick one."],
  ["a list", "1. Open *Settings*\n2. Pick é\n\n   then\n- other\n", "- [x] done\n\nEnd."],
];

describe("a streamed answer", () => {
  it.each(answers)("with %s cut at every place draws the same answer, caret and steps as drawing each piece did", async (_, before, after) => {
    const pass2 = sse([...piecesOf(after, 4).map(chunk.text), chunk.finish("stop")]);
    for (let cut = 1; cut < before.length; cut++) {
      // A frame is drawn between the two parts of the text.
      const head = encoder.encode(sse([chunk.text("<think>plan</think>"), chunk.text(before.slice(0, cut))], false));
      const rest = encoder.encode(
        sse([
          chunk.text(before.slice(cut)),
          chunk.tool({ index: 0, id: "c1", name: "calculate" }),
          chunk.tool({ index: 0, arguments: '{"expression":"2+2"}' }),
          chunk.finish("tool_calls"),
        ]),
      );
      const { root, message } = await streamAnswer([head, rest], cut, pass2);
      expect(message).toMatchObject({ content: before + after, reasoning: "plan", pending: false });
      expect(message.steps?.map((s) => [s.name, s.status])).toEqual([["calculate", "done"]]);
      expectDrawnAsBefore(root, message, `finished, cut at ${cut}`);
      expect(root.querySelector(".vk-route")?.textContent).toBe("Local · your computer");
      cleanup();
    }
  }, 60_000);
});
