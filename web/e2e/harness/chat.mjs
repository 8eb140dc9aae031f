// What a person does in the chat, shared by the browser tests.
import { standInEngine } from "./standInEngine.mjs";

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
