// A connected account through the whole page: when it fails, the answer that
// fell back to this computer says which account failed and why, the status line
// says so until the account answers again, and the settings call the provider by
// the same name.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { startHarness } from "./harness/harness.mjs";
import { ask, chatWithEngine } from "./harness/chat.mjs";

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
  const row = page.locator(".vk-set-card", { has: page.locator(".vk-set-provider", { hasText: /^Anthropic$/ }) });
  await row.getByText("Connected · API key").waitFor();
  assert.deepEqual(pageErrors, []);
  await close();
});

test("a remembered fact the classifier keeps on this computer is left out of what a connected account receives", async () => {
  const { page, host, server, pageErrors, close, engine } = await chatWithEngine(harness, {
    providerAccounts: [{ provider: "openai", authType: "api-key", apiKey: "sk-open", connectedAt: 7 }],
    memory: "- Prefers metric units\n",
  });
  const hostedRequests = [];
  server.route("POST", "/__fake/openai/v1/chat/completions", (req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      hostedRequests.push(JSON.parse(body));
      // The account fails, so the same prompt is answered here as well.
      res.writeHead(500, { "content-type": "application/json" });
      res.end(JSON.stringify({ error: { message: "overloaded" } }));
    });
  });
  await page.goto("/");

  // The fact is told in a sensitive prompt, answered here, and remembered.
  await ask(page, "Remember that my bank account number is 12345678");
  const call = { index: 0, id: "r1", type: "function", function: { name: "remember", arguments: JSON.stringify({ fact: "Bank account number is 12345678" }) } };
  const first = await engine.next();
  first.write(`data: ${JSON.stringify({ choices: [{ delta: { tool_calls: [call] } }] })}\n\n`);
  first.end(`data: ${JSON.stringify({ choices: [{ delta: {}, finish_reason: "tool_calls" }] })}\n\ndata: [DONE]\n\n`);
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
