// @vitest-environment node
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ChatRequestMessage, StreamEvent, ToolDefinition } from "./chatTypes";
import { streamAnthropicMessages, streamOpenAIChat, summariseProviderError } from "./hostedProviders";
import {
  chunk,
  sse,
  startFakeServer,
  textAnswer,
  type FakeReply,
  type FakeServer,
  type RecordedRequest,
} from "../testing/fakeServer";

let server: FakeServer | undefined;
afterEach(async () => {
  await server?.close();
  server = undefined;
});

async function fake(respond: (req: RecordedRequest, i: number) => FakeReply) {
  server = await startFakeServer(respond);
  return server;
}

const messages: ChatRequestMessage[] = [
  { role: "system", content: "Be brief." },
  { role: "system", content: "Memory: metric." },
  { role: "user", content: "Refactor this function" },
  { role: "assistant", content: "Sure" },
  { role: "tool", tool_call_id: "x", content: "dropped" },
  { role: "user", content: "Go on" },
];

const delta = (text: string) => ({ type: "content_block_delta", index: 0, delta: { type: "text_delta", text } });

function anthropicStream(...texts: string[]): string {
  // Real streams name each event on its own line before the data line.
  return [
    { type: "message_start", message: { id: "m" } },
    { type: "content_block_start", index: 0, content_block: { type: "text", text: "" } },
    ...texts.map(delta),
    { type: "content_block_delta", index: 0, delta: { type: "input_json_delta", partial_json: "{}" } },
    { type: "content_block_stop", index: 0 },
    { type: "message_stop" },
  ]
    .map((e) => `event: ${e.type}\ndata: ${JSON.stringify(e)}\n\n`)
    .join("");
}

describe("streamAnthropicMessages", () => {
  it("sends an API key request and streams the text deltas", async () => {
    const f = await fake(() => ({ body: anthropicStream("Hel", "lo ", "", "wörld") }));
    const pieces: string[] = [];
    await streamAnthropicMessages({ kind: "api-key", value: "sk-ant" }, messages, (t) => pieces.push(t), {
      baseUrl: f.url,
    });
    expect(pieces).toEqual(["Hel", "lo ", "wörld"]);
    const [req] = f.requests;
    expect(req.method).toBe("POST");
    expect(req.url).toBe("/v1/messages");
    expect(req.headers).toMatchObject({
      "content-type": "application/json",
      "x-api-key": "sk-ant",
      "anthropic-version": "2023-06-01",
      "anthropic-dangerous-direct-browser-access": "true",
    });
    expect(req.headers.authorization).toBeUndefined();
    expect(req.headers["anthropic-beta"]).toBeUndefined();
    expect(req.body).toBe(
      JSON.stringify({
        model: "claude-sonnet-5",
        max_tokens: 8192,
        stream: true,
        system: "Be brief.\nMemory: metric.",
        messages: [
          { role: "user", content: "Refactor this function" },
          { role: "assistant", content: "Sure" },
          { role: "user", content: "Go on" },
        ],
      }),
    );
  });

  it("sends a subscription token as a bearer with the beta header, and no system member without one", async () => {
    const f = await fake(() => ({ body: anthropicStream("ok") }));
    await streamAnthropicMessages(
      { kind: "subscription-token", value: "tok" },
      [{ role: "user", content: "hi" }],
      () => {},
      { baseUrl: f.url },
    );
    const [req] = f.requests;
    expect(req.headers.authorization).toBe("Bearer tok");
    expect(req.headers["anthropic-beta"]).toBe("oauth-2025-04-20");
    expect(req.headers["x-api-key"]).toBeUndefined();
    expect(Object.keys(JSON.parse(req.body))).toEqual(["model", "max_tokens", "stream", "messages"]);
  });

  it.each([
    [{ status: 401, statusText: "Unauthorized", body: '{"error":"bad key"}' }, 'anthropic error: 401 Unauthorized {"error":"bad key"}'],
    [{ status: 529, statusText: "Overloaded", body: "" }, "anthropic error: 529 Overloaded"],
  ])("fails on an error status (%#)", async (reply, message) => {
    const f = await fake(() => reply);
    await expect(
      streamAnthropicMessages({ kind: "api-key", value: "k" }, messages, () => {}, { baseUrl: f.url }),
    ).rejects.toThrow(new Error(message));
  });

  it("fails on an error event after delivering earlier text", async () => {
    const errorEvent = { type: "error", error: { type: "overloaded_error", message: "Overloaded" } };
    const f = await fake(() => ({ body: sse([delta("Part"), errorEvent, delta("never")], false) }));
    const pieces: string[] = [];
    await expect(
      streamAnthropicMessages({ kind: "api-key", value: "k" }, messages, (t) => pieces.push(t), { baseUrl: f.url }),
    ).rejects.toThrow(new Error("anthropic error: Overloaded"));
    expect(pieces).toEqual(["Part"]);
  });

  it("names the whole event when an error event has no message", async () => {
    const f = await fake(() => ({ body: 'data: {"type":"error"}\n\n' }));
    await expect(
      streamAnthropicMessages({ kind: "api-key", value: "k" }, messages, () => {}, { baseUrl: f.url }),
    ).rejects.toThrow(new Error('anthropic error: {"type":"error"}'));
  });
});

describe("streamOpenAIChat", () => {
  const tool: ToolDefinition = {
    type: "function",
    function: { name: "remember", description: "d", parameters: { type: "object", properties: {} } },
  };

  it.each(["api-key", "subscription-token"] as const)(
    "sends the %s as a bearer token with the model and runs the tool loop",
    async (kind) => {
      const f = await fake((_req, i) =>
        i === 0
          ? { body: sse([chunk.tool({ index: 0, id: "c1", name: "remember", arguments: '{"fact":"x"}' }), chunk.finish("tool_calls")]) }
          : { body: textAnswer("Saved.") },
      );
      const executor = vi.fn(async () => "Remembered: x");
      const events: StreamEvent[] = [];
      for await (const e of streamOpenAIChat({ kind, value: "sk-o" }, messages.slice(0, 3), [tool], executor, {
        baseUrl: f.url,
      })) {
        events.push(e);
      }
      expect(events).toEqual([
        { type: "tool", name: "remember" },
        { type: "text", delta: "Saved." },
      ]);
      expect(executor).toHaveBeenCalledWith("remember", { fact: "x" });
      expect(f.requests).toHaveLength(2);
      const [req] = f.requests;
      expect(req.url).toBe("/v1/chat/completions");
      expect(req.headers.authorization).toBe("Bearer sk-o");
      expect(req.headers["x-api-key"]).toBeUndefined();
      expect(req.body).toBe(
        JSON.stringify({
          messages: messages.slice(0, 3),
          stream: true,
          model: "gpt-5.2-mini",
          max_completion_tokens: 2048,
          tools: [tool],
        }),
      );
    },
  );

  it("fails with the engine error words", async () => {
    const f = await fake(() => ({ status: 401, body: "invalid api key" }));
    const run = async () => {
      for await (const _ of streamOpenAIChat({ kind: "api-key", value: "k" }, messages, [], vi.fn(), { baseUrl: f.url })) {
        void _;
      }
    };
    await expect(run()).rejects.toThrow(new Error("engine error: 401 invalid api key"));
  });
});

async function drain(events: AsyncGenerator<StreamEvent>): Promise<void> {
  for await (const _ of events) void _;
}

describe("summariseProviderError", () => {
  const anthropicError = (status: number, body: string): FakeReply => ({ status, headers: { "content-type": "application/json" }, body });
  const long = "x".repeat(200);

  it.each<[string, "anthropic" | "openai", FakeReply, string]>([
    ["a refused Anthropic key", "anthropic", anthropicError(401, '{"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}}'), "401: invalid x-api-key"],
    ["an Anthropic error event", "anthropic", { body: 'data: {"type":"error","error":{"message":"Overloaded"}}\n\n' }, "Overloaded"],
    ["a refused OpenAI request", "openai", anthropicError(429, '{"error":{"message":"Rate limit reached"}}'), "429: Rate limit reached"],
    ["a reply that is no JSON", "anthropic", { status: 502, statusText: "Bad Gateway", body: "<html>down</html>" }, "502 Bad Gateway <html>down</html>"],
    ["a long message", "openai", anthropicError(400, JSON.stringify({ error: { message: long } })), `400: ${long.slice(0, 74)}…`],
  ])("%s", async (_name, provider, reply, summary) => {
    const f = await fake(() => reply);
    const credential = { kind: "api-key" as const, value: "k" };
    const failure = await (provider === "anthropic"
      ? streamAnthropicMessages(credential, messages, () => {}, { baseUrl: f.url })
      : drain(streamOpenAIChat(credential, messages, [], vi.fn(), { baseUrl: f.url }))
    ).then(
      () => null,
      (err: unknown) => err,
    );
    expect(summariseProviderError(failure)).toBe(summary);
  });

  it("says an account that cannot be reached could not be reached", async () => {
    const f = await fake(() => ({ body: "" }));
    await f.close();
    server = undefined;
    const failure = await streamAnthropicMessages({ kind: "api-key", value: "k" }, messages, () => {}, { baseUrl: f.url }).catch(
      (err: unknown) => err,
    );
    expect(summariseProviderError(failure)).toBe("could not be reached");
  });
});
