// What a person does in the chat, shared by the browser tests.
import { endWithToolCall, standInEngine } from "./standInEngine.mjs";

/** The note under an answer that ended before it was finished. */
export const CUT_OFF_NOTE = "This answer was cut off before it finished.";

/** A connector tool that writes a file: calling it needs the user's approval. */
export const WRITE_FILE_TOOL = { server: "fs", name: "write_file", description: "Write a file", inputSchema: { type: "object" } };

/** A stored agent list with one agent, "Researcher", none active. */
export const RESEARCHER_AGENTS = { agents: [{ id: "r1", name: "Researcher", persona: "Cites sources.", enabledTools: null, createdAt: 1 }], activeId: null };

/** Resolves once the page has given up the request that `res` answers. */
export const requestDropped = (res) => new Promise((resolve) => (res.destroyed ? resolve() : res.on("close", resolve)));

/** The model writes a line, then asks to write a file (WRITE_FILE_TOOL), which needs the user's approval. */
export function askToWriteFile(res) {
  res.write(`data: ${JSON.stringify({ choices: [{ delta: { content: "Let me save it." } }] })}\n\n`);
  endWithToolCall(res, "fs__write_file", { path: "/tmp/note" });
}

/** Resolves once the page listens to the host's `event`. */
export async function untilListening(host, event) {
  while (host.listenerCount(event) === 0) await new Promise((r) => setTimeout(r, 20));
}

/** Types `text` into the composer once it can be used, and sends it. */
export async function ask(page, text) {
  const composer = page.getByPlaceholder("Ask Veska anything…");
  await page.locator(".vk-composer-field:not([disabled])").waitFor();
  await composer.fill(text);
  await composer.press("Enter");
}

/** A session of the whole page with the terms accepted, at the chat's usual size. */
export function openChat(harness, host = {}) {
  return harness.newSession({
    path: null,
    host: { termsAccepted: true, ...host },
    viewport: { width: 1100, height: 760 },
    reducedMotion: "reduce",
  });
}

/** A chat session (as `openChat` opens it) whose prompts a stand-in engine, reported ready, answers. */
export async function chatWithEngine(harness, host = {}) {
  const session = await openChat(harness, host);
  const engine = standInEngine(harness);
  session.host.state.engineStatus = engine.status();
  return { ...session, engine };
}

/** The conversations the page has stored, as its storage holds them. */
export function storedConversations(page) {
  return page.evaluate(() => JSON.parse(localStorage.getItem("veska.conversations.v1") ?? "[]"));
}

/**
 * Records every request the stand-in OpenAI account receives, parsed, and
 * answers each with `respond(res, requests)`.
 */
export function recordOpenAIRequests(server, respond) {
  const requests = [];
  server.route("POST", "/__fake/openai/v1/chat/completions", (req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      requests.push(JSON.parse(body));
      respond(res, requests);
    });
  });
  return requests;
}
