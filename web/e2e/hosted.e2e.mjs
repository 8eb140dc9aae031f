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
