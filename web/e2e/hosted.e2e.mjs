// A connected account through the whole page: when it fails, the answer that
// fell back to this computer says which account failed and why, the status line
// says so until the account answers again, and the settings call the provider by
// the same name.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { startHarness } from "./harness/harness.mjs";
import { ask, chatWithEngine, recordOpenAIRequests } from "./harness/chat.mjs";
import { endWithToolCall } from "./harness/standInEngine.mjs";

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

const claudeKey = { provider: "anthropic", authType: "api-key", apiKey: "sk-ant-wrong", connectedAt: 5 };

test("a failing account is named under the answer that fell back and in the status line", async () => {
  const { page, server, pageErrors, close, engine } = await chatWithEngine(harness, { providerAccounts: [claudeKey] });
  let accepted = false;
  server.route("POST", "/__fake/anthropic/v1/messages", (_req, res) => {
    if (!accepted) {
      res.writeHead(401, { "content-type": "application/json" });
      res.end(JSON.stringify({ type: "error", error: { type: "authentication_error", message: "invalid x-api-key" } }));
      return;
    }
    res.writeHead(200, { "content-type": "text/event-stream" });
    const delta = { type: "content_block_delta", index: 0, delta: { type: "text_delta", text: "From Claude." } };
    res.end(`data: ${JSON.stringify(delta)}\n\ndata: ${JSON.stringify({ type: "message_stop" })}\n\n`);
  });
  await page.goto("/");
  const status = page.locator(".vk-status-line");
  await status.getByText("answering on this computer, hard tasks via your Claude account").waitFor();

  await ask(page, "Refactor this function so it reads better");
  engine.end(await engine.next(), "Answered here.");
  await page.locator(".vk-route", { hasText: "Local · your computer" }).waitFor();
  const failed = "Your Claude account failed (401: invalid x-api-key), so this was answered on your computer.";
  await page.locator(".vk-answer-note", { hasText: failed }).waitFor({ timeout: 5000 });
  await status.getByText("answering on this computer; your Claude account failed last time (401: invalid x-api-key)").waitFor();

  // The account answers again: the status line goes back, and that answer has no such line.
  accepted = true;
  await ask(page, "Refactor this function once more");
  await page.locator(".vk-route", { hasText: "Connected account · your Claude account" }).waitFor();
  await status.getByText("answering on this computer, hard tasks via your Claude account").waitFor();
  assert.equal(await page.locator(".vk-answer-note").count(), 1);

  // The line is kept with the answer.
  await page.reload();
  await page.getByRole("button", { name: "Refactor this function so it reads better" }).click();
  await page.locator(".vk-answer-note", { hasText: failed }).waitFor();

  // The account stays connected in the settings: only the answer fell back.
  await page.getByRole("button", { name: "Settings" }).click();
  await page.getByRole("button", { name: "Accounts" }).click();
  const row = page.locator(".vk-card", { has: page.locator(".vk-set-provider", { hasText: /^Anthropic$/ }) });
  await row.getByText("Connected · API key").waitFor();
  assert.deepEqual(pageErrors, []);
  await close();
});

const openaiKey = { provider: "openai", authType: "api-key", apiKey: "sk-test", connectedAt: 6 };
const HARD_PROMPT = "Refactor this function so it reads better";
/** How long a connected account may send nothing at all before the answer is asked here instead. */
const IDLE_LIMIT_MS = 90_000;

/** The next request of the stand-in engine, or a failure naming what never came. */
function nextWithin(engine, what, ms = 10_000) {
  let timer;
  return Promise.race([
    engine.next().finally(() => clearTimeout(timer)),
    new Promise((_, reject) => (timer = setTimeout(() => reject(new Error(`${what} never came`)), ms))),
  ]);
}

/** Writes to an open reply and waits until the page has had time to read it. */
async function sendAndSettle(page, res, text) {
  await new Promise((resolve) => res.write(text, resolve));
  await page.waitForTimeout(300);
}

const sse = (event) => `data: ${JSON.stringify(event)}\n\n`;
const claudeText = (text) => sse({ type: "content_block_delta", index: 0, delta: { type: "text_delta", text } });

test("an account that accepts the prompt and sends nothing is given up after its idle limit, and the prompt is answered here", { timeout: 60_000 }, async () => {
  const { page, server, engine, pageErrors, close } = await chatWithEngine(harness, { providerAccounts: [claudeKey] });
  const held = [];
  // Accepted, and then not a byte: no status line, no header.
  server.route("POST", "/__fake/anthropic/v1/messages", (_req, res) => held.push(res));
  await page.clock.install();
  await page.goto("/");
  await ask(page, HARD_PROMPT);
  while (held.length === 0) await page.waitForTimeout(20);

  await page.clock.runFor(IDLE_LIMIT_MS - 5_000);
  assert.equal(engine.requests.length, 0);
  await page.clock.runFor(6_000);
  const local = await nextWithin(engine, "the local request after the silent account");
  engine.end(local, "Answered here.");
  await page.locator(".vk-route", { hasText: "Local · your computer" }).waitFor();
  await page.locator(".vk-answer-note", { hasText: "Your Claude account failed (sent nothing for 90 s)" }).waitFor({ timeout: 5000 });
  // The abandoned request is closed, not left open.
  await new Promise((resolve) => (held[0].destroyed || held[0].writableEnded ? resolve() : held[0].once("close", resolve)));
  assert.deepEqual(pageErrors, []);
  await close();
});

test("an account that thinks for minutes, sending only keep-alives, is not cut off", { timeout: 60_000 }, async () => {
  const { page, server, engine, pageErrors, close } = await chatWithEngine(harness, { providerAccounts: [claudeKey] });
  const held = [];
  server.route("POST", "/__fake/anthropic/v1/messages", (_req, res) => {
    res.writeHead(200, { "content-type": "text/event-stream" });
    held.push(res);
  });
  await page.clock.install();
  await page.goto("/");
  await ask(page, HARD_PROMPT);
  while (held.length === 0) await page.waitForTimeout(20);
  const res = held[0];
  await sendAndSettle(page, res, sse({ type: "message_start", message: { id: "m1" } }));
  // Four minutes of thinking, a ping every 60 s: each gap is shorter than the limit, the whole much longer.
  for (let i = 0; i < 4; i++) {
    await page.clock.runFor(60_000);
    await sendAndSettle(page, res, `event: ping\n${sse({ type: "ping" })}`);
  }
  res.end(claudeText("Thought it through.") + sse({ type: "message_stop" }));
  await page.locator(".vk-route", { hasText: "Connected account · your Claude account" }).waitFor({ timeout: 5000 });
  await page.getByText("Thought it through.").waitFor();
  assert.equal(engine.requests.length, 0);
  assert.equal(await page.locator(".vk-answer-note").count(), 0);
  assert.deepEqual(pageErrors, []);
  await close();
});

test("the Telegram bridge gives up on a silent account and answers from this computer", { timeout: 60_000 }, async () => {
  const token = "42:secret";
  const { page, server, engine, pageErrors, close } = await chatWithEngine(harness, {
    providerAccounts: [claudeKey],
    telegram: { botToken: token, enabled: true, boundChatId: 55 },
  });
  const sent = [];
  let polls = 0;
  server.route("GET", `/__fake/telegram/bot${token}/getUpdates`, (_req, res) => {
    // One message from the paired chat; later polls stay open like an idle long poll.
    if (++polls > 1) return;
    res.writeHead(200, { "content-type": "application/json" });
    res.end(JSON.stringify({ ok: true, result: [{ update_id: 7, message: { chat: { id: 55 }, text: HARD_PROMPT } }] }));
  });
  server.route("POST", `/__fake/telegram/bot${token}/sendMessage`, (req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      sent.push(JSON.parse(body));
      res.writeHead(200, { "content-type": "application/json" }).end('{"ok":true}');
    });
  });
  const held = [];
  server.route("POST", "/__fake/anthropic/v1/messages", (_req, res) => held.push(res));
  await page.clock.install();
  await page.goto("/");
  while (held.length === 0) await page.waitForTimeout(20);

  await page.clock.runFor(IDLE_LIMIT_MS + 1_000);
  engine.end(await nextWithin(engine, "the bridge's local request after the silent account"), "Answered here.");
  while (sent.length === 0) await page.waitForTimeout(20);
  assert.deepEqual(sent, [{ chat_id: 55, text: "Answered here." }]);
  assert.deepEqual(pageErrors, []);
  await close();
});

test("a tool that ran before the account failed is not run again: the local engine goes on from its result", { timeout: 60_000 }, async () => {
  const { page, host, server, engine, pageErrors, close } = await chatWithEngine(harness, { providerAccounts: [openaiKey] });
  recordOpenAIRequests(server, (res, requests) => {
    if (requests.length > 1) {
      // The account breaks down after the tool ran.
      res.writeHead(500, { "content-type": "application/json" }).end('{"error":{"message":"overloaded"}}');
      return;
    }
    res.writeHead(200, { "content-type": "text/event-stream" });
    res.end(rememberCall("c1") + "data: [DONE]\n\n");
  });
  await page.goto("/");
  await ask(page, HARD_PROMPT);
  await page.getByRole("button", { name: "Allow", exact: true }).click();

  const local = await nextWithin(engine, "the local request after the failed account");
  const sentLocally = engine.requests[0].messages;
  const call = sentLocally.find((m) => m.role === "assistant" && m.tool_calls)?.tool_calls?.[0];
  assert.deepEqual(call?.function, { name: "remember", arguments: '{"fact":"likes green tea"}' });
  assert.deepEqual(sentLocally.at(-1), { role: "tool", tool_call_id: call.id, content: "Remembered: likes green tea" });
  assert.equal(sentLocally.filter((m) => m.role === "user").at(-1).content, HARD_PROMPT);

  // A model that asks for the same call all the same gets the result it already had.
  local.end(rememberCall("c2") + "data: [DONE]\n\n");
  const last = await nextWithin(engine, "the local request after the repeated call");
  assert.equal(engine.requests[1].messages.at(-1).content, "Remembered: likes green tea");
  engine.end(last, "Noted.");
  await page.locator(".vk-route", { hasText: "Local · your computer" }).waitFor();
  assert.equal(host.callsOf("memory_write").length, 1);
  assert.equal(await page.locator(".vk-step").count(), 1);
  assert.equal(await page.locator(".vk-step.is-done").count(), 1);
  assert.deepEqual(pageErrors, []);
  await close();
});

/** A reply that calls the memory tool, ended as a request for tools. */
function rememberCall(id) {
  const call = { index: 0, id, type: "function", function: { name: "remember", arguments: '{"fact":"likes green tea"}' } };
  return sse({ choices: [{ delta: { tool_calls: [call] } }] }) + sse({ choices: [{ delta: {}, finish_reason: "tool_calls" }] });
}

test("a remembered fact the classifier keeps on this computer is left out of what a connected account receives", async () => {
  const { page, host, server, pageErrors, close, engine } = await chatWithEngine(harness, {
    providerAccounts: [{ provider: "openai", authType: "api-key", apiKey: "sk-open", connectedAt: 7 }],
    memory: "- Prefers metric units\n",
  });
  const hostedRequests = recordOpenAIRequests(server, (res) => {
    // The account fails, so the same prompt is answered here as well.
    res.writeHead(500, { "content-type": "application/json" });
    res.end(JSON.stringify({ error: { message: "overloaded" } }));
  });
  await page.goto("/");

  // The fact is told in a sensitive prompt, answered here, and remembered.
  await ask(page, "Remember that my bank account number is 12345678");
  endWithToolCall(await engine.next(), "remember", { fact: "Bank account number is 12345678" }, "r1");
  await page.getByRole("button", { name: "Allow", exact: true }).click();
  engine.end(await engine.next(), "Noted.");
  await page.locator(".vk-route", { hasText: "Local · your computer" }).waitFor();
  assert.equal(host.state.memory, "- Prefers metric units\n- Bank account number is 12345678\n");
  assert.equal(hostedRequests.length, 0);

  // In a new chat, a hard prompt goes to the account without that line, and falls back here with it.
  await page.getByRole("button", { name: "New chat" }).click();
  await ask(page, "Refactor this function so it reads better");
  engine.end(await engine.next(), "Refactored here.");
  await page.locator(".vk-route").waitFor();
  assert.equal(hostedRequests.length, 1);
  const systemOf = (request) => request.messages.find((m) => m.role === "system").content;
  const hosted = systemOf(hostedRequests[0]);
  assert.match(hosted, /Things you remember about this user:\n- Prefers metric units$/);
  assert.doesNotMatch(hosted, /12345678|bank account/i);
  assert.match(systemOf(engine.requests.at(-1)), /\n- Prefers metric units\n- Bank account number is 12345678 \/no_think$/);
  assert.deepEqual(pageErrors, []);
  await close();
});
