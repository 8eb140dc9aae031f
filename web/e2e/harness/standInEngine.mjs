// A stand-in local engine on the page's server: every chat-completion request
// stays open until the test writes its pieces and ends it. Like the real one it
// refuses a request without the key its status carries.

export const STAND_IN_ENGINE_KEY = "stand-in-engine-key";

/** Ends an open reply of the engine with one call of the tool `name`, as a request for tools. */
export function endWithToolCall(res, name, args, id = "c1") {
  const call = { index: 0, id, type: "function", function: { name, arguments: JSON.stringify(args) } };
  res.write(`data: ${JSON.stringify({ choices: [{ delta: { tool_calls: [call] } }] })}\n\n`);
  res.end(`data: ${JSON.stringify({ choices: [{ delta: {}, finish_reason: "tool_calls" }] })}\n\ndata: [DONE]\n\n`);
}

/**
 * @param {{server: {route: Function}, origin: string}} harness
 */
export function standInEngine(harness) {
  const requests = [];
  /** The authorization of each refused request. */
  const refused = [];
  const waiting = [];
  let arrived = () => {};
  harness.server.route("POST", "/__fake/engine/v1/chat/completions", (req, res) => {
    if (req.headers.authorization !== `Bearer ${STAND_IN_ENGINE_KEY}`) {
      refused.push(req.headers.authorization ?? null);
      res.writeHead(401, { "content-type": "application/json" });
      res.end(JSON.stringify({ error: { message: "Invalid API Key", type: "authentication_error", code: 401 } }));
      return;
    }
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      requests.push(JSON.parse(body));
      res.writeHead(200, { "content-type": "text/event-stream" });
      waiting.push(res);
      arrived();
    });
  });
  const chunk = (text) => `data: ${JSON.stringify({ choices: [{ delta: { content: text } }] })}\n\n`;
  return {
    requests,
    refused,
    baseUrl: `${harness.origin}/__fake/engine`,
    status() {
      return { state: "ready", modelId: "qwen3-4b-q4", baseUrl: this.baseUrl, apiKey: STAND_IN_ENGINE_KEY };
    },
    /** The open response of the next request, once it has arrived. */
    async next() {
      while (waiting.length === 0) await new Promise((r) => (arrived = r));
      return waiting.shift();
    },
    write: (res, text) => res.write(chunk(text)),
    end: (res, text = "") => res.end(`${text ? chunk(text) : ""}data: [DONE]\n\n`),
  };
}
