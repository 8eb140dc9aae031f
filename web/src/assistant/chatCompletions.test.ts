// @vitest-environment node
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ChatRequestMessage, StreamEvent, ToolDefinition } from "./chatTypes";
import { streamChatCompletion, TOO_MANY_TOOL_CALLS } from "./chatCompletions";
import { splitThinking } from "./thinking";
import {
  chunk,
  sse,
  startFakeServer,
  textAnswer,
  toolCallAnswer,
  type FakeReply,
  type FakeServer,
  type RecordedRequest,
} from "../testing/fakeServer";

let server: FakeServer | undefined;
afterEach(async () => {
  await server?.close();
  server = undefined;
});

async function engine(respond: (req: RecordedRequest, i: number) => FakeReply) {
  server = await startFakeServer(respond);
  return server;
}

async function collect(gen: AsyncGenerator<StreamEvent>): Promise<StreamEvent[]> {
  const events: StreamEvent[] = [];
  for await (const e of gen) events.push(e);
  return events;
}

const text = (events: StreamEvent[]) =>
  events.flatMap((e) => (e.type === "text" ? [e.delta] : [])).join("");

const history: ChatRequestMessage[] = [
  { role: "system", content: "sys /no_think" },
  { role: "user", content: "hi" },
];

const calcTool: ToolDefinition = {
  type: "function",
  function: { name: "calculate", description: "Calc", parameters: { type: "object", properties: {} } },
};

describe("streamChatCompletion against a local engine", () => {
  it.each<[string, string, boolean, boolean]>([
    ["a finish reason and [DONE]", sse([chunk.text("Hi"), chunk.finish("stop")]), false, false],
    ["a finish reason alone", sse([chunk.text("Hi"), chunk.finish("length")], false), false, false],
    ["[DONE] alone", sse([chunk.text("Hi")]), false, false],
    ["neither", sse([chunk.text("Hi")], false), false, true],
    ["neither, after a pass of tool calls", sse([chunk.text("Hi")], false), true, true],
  ])("a reply that ends with %s", async (_name, body, toolsFirst, cutOff) => {
    const fake = await engine((_req, i) =>
      toolsFirst && i === 0 ? { body: toolCallAnswer("c1", "calculate", "{}") } : { body },
    );
    const events = await collect(streamChatCompletion(fake.url, history, [calcTool], async () => "1"));
    expect(text(events)).toBe("Hi");
    // Cut off: what arrived is kept, and the last event says the answer is unfinished.
    expect(events.filter((e) => e.type === "cut-off")).toEqual(cutOff ? [{ type: "cut-off" }] : []);
    if (cutOff) expect(events.at(-1)).toEqual({ type: "cut-off" });
  });

  it.each([
    ["goes silent, and is given up after the silence limit", "hold"],
    ["loses its connection", "break"],
  ] as const)("a reply that %s after its first pieces keeps them and is cut off", async (_name, then) => {
    // Sent in one piece, so the only silence is the one after it.
    const fake = await engine(() => ({ body: sse([chunk.text("Once "), chunk.text("upon")], false), pieces: [1 << 20], then }));
    const started = Date.now();
    const events = await collect(streamChatCompletion(fake.url, history, [], async () => "", { silenceLimitMs: 200 }));
    expect(events).toEqual([
      { type: "text", delta: "Once " },
      { type: "text", delta: "upon" },
      { type: "cut-off" },
    ]);
    if (then === "hold") {
      expect(Date.now() - started).toBeGreaterThanOrEqual(200);
      await vi.waitFor(() => expect(fake.dropped).toBe(1));
    }
  });

  it("streams a plain answer and sends the local request body", async () => {
    const fake = await engine(() => ({ body: textAnswer("Hel", "lo, wörld ", "👋") }));
    const executor = vi.fn();
    const events = await collect(streamChatCompletion(fake.url, history, [], executor));
    expect(text(events)).toBe("Hello, wörld 👋");
    expect(events.every((e) => e.type === "text")).toBe(true);
    expect(executor).not.toHaveBeenCalled();

    expect(fake.requests).toHaveLength(1);
    const [req] = fake.requests;
    expect(req.method).toBe("POST");
    expect(req.url).toBe("/v1/chat/completions");
    expect(req.headers["content-type"]).toBe("application/json");
    expect(req.body).toBe(
      '{"messages":[{"role":"system","content":"sys /no_think"},{"role":"user","content":"hi"}],' +
        '"stream":true,"max_tokens":1024}',
    );
  });

  it("sends the model, its token limit, the tools and extra headers when given", async () => {
    const fake = await engine(() => ({ body: textAnswer("ok") }));
    await collect(
      streamChatCompletion("ignored", history, [calcTool], vi.fn(), {
        endpoint: `${fake.url}/custom/path`,
        headers: { authorization: "Bearer k", "content-type": "application/json; charset=utf-8" },
        model: "m-1",
      }),
    );
    const [req] = fake.requests;
    expect(req.url).toBe("/custom/path");
    expect(req.headers.authorization).toBe("Bearer k");
    expect(req.headers["content-type"]).toBe("application/json; charset=utf-8");
    expect(Object.keys(JSON.parse(req.body))).toEqual(["messages", "stream", "model", "max_completion_tokens", "tools"]);
    expect(JSON.parse(req.body)).toMatchObject({ model: "m-1", max_completion_tokens: 2048, tools: [calcTool] });
  });

  it("streams a leading think block that the splitter separates", async () => {
    const fake = await engine(() => ({ body: textAnswer("<thi", "nk>\nweighing it\n</th", "ink>\n\nThe answer") }));
    const events = await collect(streamChatCompletion(fake.url, history, [], vi.fn()));
    const splits = [];
    let sofar = "";
    for (const e of events) if (e.type === "text") splits.push(splitThinking((sofar += e.delta)));
    expect(splits.at(-1)).toEqual({ reasoning: "weighing it", answer: "The answer", closed: true });
    expect(splits[0].closed).toBe(false);
  });

  it("merges tool-call pieces by index, runs the tools in order and asks again", async () => {
    const fake = await engine((_req, i) =>
      i === 0
        ? {
            body: sse([
              chunk.text("Let me check. "),
              chunk.tool({ index: 0, id: "call_a", name: "calc" }),
              chunk.tool({ index: 1, id: "call_b", name: "get_" }),
              chunk.tool({ index: 0, name: "ulate", arguments: '{"expr' }),
              chunk.tool({ index: 1, name: "datetime" }),
              chunk.tool({ arguments: 'ession":' }), // no index: slot 0
              chunk.tool({ index: 0, arguments: '"1+1"}' }),
              chunk.finish("tool_calls"),
            ]),
          }
        : { body: textAnswer("Done.") },
    );
    const calls: [string, unknown][] = [];
    const events = await collect(
      streamChatCompletion(fake.url, history, [calcTool], async (name, args) => {
        calls.push([name, args]);
        return name === "calculate" ? "1+1 = 2" : "Thursday";
      }),
    );
    expect(calls).toEqual([
      ["calculate", { expression: "1+1" }],
      ["get_datetime", {}],
    ]);
    expect(events).toEqual([
      { type: "text", delta: "Let me check. " },
      { type: "tool", name: "calculate" },
      { type: "tool", name: "get_datetime" },
      { type: "text", delta: "Done." },
    ]);
    expect(fake.requests).toHaveLength(2);
    const second = JSON.parse(fake.requests[1].body);
    expect(second.messages.slice(2)).toEqual([
      {
        role: "assistant",
        content: "Let me check. ",
        tool_calls: [
          { id: "call_a", type: "function", function: { name: "calculate", arguments: '{"expression":"1+1"}' } },
          { id: "call_b", type: "function", function: { name: "get_datetime", arguments: "" } },
        ],
      },
      { role: "tool", tool_call_id: "call_a", content: "1+1 = 2" },
      { role: "tool", tool_call_id: "call_b", content: "Thursday" },
    ]);
    expect(history).toHaveLength(2); // the caller's list is copied
  });

  it("reports tool failures to the model and goes on", async () => {
    const fake = await engine((_req, i) =>
      i === 0
        ? {
            body: sse([
              chunk.tool({ index: 0, id: "a", name: "bad_json", arguments: "{nope" }),
              chunk.tool({ index: 1, id: "b", name: "throws" }),
              chunk.tool({ index: 2, id: "c", name: "rejects_text" }),
              chunk.tool({ index: 3, id: "d", name: "list_args", arguments: "[1]" }),
              chunk.finish("tool_calls"),
            ]),
          }
        : { body: textAnswer("ok") },
    );
    const events = await collect(
      streamChatCompletion(fake.url, history, [], async (name) => {
        if (name === "throws") throw new Error("disk full");
        if (name === "rejects_text") throw "host said no";
        return "unreachable";
      }),
    );
    expect(text(events)).toBe("ok");
    const toolMessages = JSON.parse(fake.requests[1].body).messages.filter(
      (m: { role: string }) => m.role === "tool",
    );
    expect(toolMessages.map((m: { content: string }) => m.content)).toEqual([
      expect.stringMatching(/^Tool error: .*JSON/),
      "Tool error: disk full",
      "Tool error: host said no",
      "Tool error: tool arguments must be a JSON object",
    ]);
    expect(JSON.parse(fake.requests[1].body).messages[2].content).toBeNull();
  });

  it("ends on a finish reason other than tool_calls, dropping tool pieces", async () => {
    const fake = await engine(() => ({
      body: sse([chunk.text("Hi"), chunk.tool({ index: 0, id: "x", name: "calculate" }), chunk.finish("stop")]),
    }));
    const executor = vi.fn();
    expect(await collect(streamChatCompletion(fake.url, history, [], executor))).toEqual([
      { type: "text", delta: "Hi" },
    ]);
    expect(executor).not.toHaveBeenCalled();
    expect(fake.requests).toHaveLength(1);
  });

  it("stops after six requests that all end in tool calls", async () => {
    const fake = await engine((_req, i) => ({ body: toolCallAnswer(`call_${i}`, "calculate", `{"expression":"${i}"}`) }));
    const executor = vi.fn(async () => "result");
    const events = await collect(streamChatCompletion(fake.url, history, [calcTool], executor));
    expect(fake.requests).toHaveLength(6);
    expect(executor).toHaveBeenCalledTimes(6);
    expect(events.at(-1)).toEqual({ type: "text", delta: TOO_MANY_TOOL_CALLS });
    expect(events.filter((e) => e.type === "tool")).toHaveLength(6);
    const last = JSON.parse(fake.requests[5].body);
    // history plus five rounds of assistant + tool messages
    expect(last.messages).toHaveLength(2 + 5 * 2);
  });

  it("fails with the status and body of an error reply", async () => {
    const fake = await engine(() => ({ status: 503, body: "model is loading" }));
    await expect(collect(streamChatCompletion(fake.url, history, [], vi.fn()))).rejects.toThrow(
      "engine error: 503 model is loading",
    );
  });

  it("says in words that the model's context is too small, with what to do", async () => {
    const refusal = {
      error: {
        code: 400,
        message: "request (552 tokens) exceeds the available context size (512 tokens), try increasing it",
        type: "exceed_context_size_error",
        n_prompt_tokens: 552,
        n_ctx: 512,
      },
    };
    const fake = await engine(() => ({ status: 400, body: JSON.stringify(refusal) }));
    await expect(collect(streamChatCompletion(fake.url, history, [], vi.fn()))).rejects.toThrow(
      new Error(
        "This model's context is too small for Veska (it holds 512 tokens; this request needs 552). " +
          "Start a new conversation if this one has grown long; if even a new one fails, put a model with a larger context in place of this one.",
      ),
    );
  });

  it("keeps the text of earlier passes when a later request fails", async () => {
    const fake = await engine((_req, i) =>
      i === 0
        ? { body: sse([chunk.text("First. "), chunk.tool({ id: "a", name: "calculate" }), chunk.finish("tool_calls")]) }
        : { status: 500, body: "" },
    );
    const seen: StreamEvent[] = [];
    await expect(
      (async () => {
        for await (const e of streamChatCompletion(fake.url, history, [], async () => "x")) seen.push(e);
      })(),
    ).rejects.toThrow("engine error: 500 ");
    expect(text(seen)).toBe("First. ");
  });

  it("rejects tool-call indexes with a gap", async () => {
    const fake = await engine(() => ({
      body: sse([chunk.tool({ index: 0, id: "a", name: "x" }), chunk.tool({ index: 2, id: "c", name: "y" }), chunk.finish("tool_calls")]),
    }));
    const executor = vi.fn();
    await expect(collect(streamChatCompletion(fake.url, history, [], executor))).rejects.toThrow(
      "tool call 1 is missing",
    );
    expect(executor).not.toHaveBeenCalled();
  });

  it("drops tool-call pieces whose index is not a whole number from 0", async () => {
    const fake = await engine((_req, i) =>
      i === 0
        ? {
            body: sse([
              chunk.tool({ index: 0, id: "a", name: "calculate" }),
              ...["1", -1, 0.5, { at: 0 }].map((index) => chunk.tool({ index, id: "z", name: "other" } as never)),
              chunk.finish("tool_calls"),
            ]),
          }
        : { body: textAnswer("Done.") },
    );
    const executor = vi.fn(async () => "2");
    expect(text(await collect(streamChatCompletion(fake.url, history, [calcTool], executor)))).toBe("Done.");
    expect(executor.mock.calls).toEqual([["calculate", {}]]);
  });

  it("fails with the network error when nothing listens", async () => {
    const fake = await engine(() => ({ body: "" }));
    const url = fake.url;
    await fake.close();
    server = undefined;
    await expect(collect(streamChatCompletion(url, history, [], vi.fn()))).rejects.toThrow(/fetch failed/);
  });
});
