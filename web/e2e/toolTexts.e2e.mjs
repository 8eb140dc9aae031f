// What a tool says when it refuses a call reads as words, on screen and to the model.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { startHarness } from "./harness/harness.mjs";
import { ask, chatWithEngine } from "./harness/chat.mjs";
import { endWithToolCall } from "./harness/standInEngine.mjs";

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

test("a schedule every 2.5 minutes is refused in words, on the step and to the model, and nothing is scheduled", { timeout: 60_000 }, async () => {
  const { page, host, engine, pageErrors, close } = await chatWithEngine(harness);
  await page.goto("/");
  await ask(page, "Remind me to stretch every two and a half minutes");
  endWithToolCall(await engine.next(), "schedule_task", { prompt: "stretch", everyMinutes: 2.5 });
  await page.getByRole("button", { name: "Allow", exact: true }).click();

  const next = await engine.next();
  const refusal = "everyMinutes must be a whole number of minutes, at least 1";
  assert.equal(engine.requests[1].messages.at(-1).content, `Tool error: ${refusal}`);
  engine.end(next, "Every 3 minutes instead?");
  await page.locator(".vk-step.is-failed .vk-step-summary", { hasText: refusal }).waitFor();
  assert.deepEqual(host.callsOf("schedules_add"), []);
  assert.deepEqual(pageErrors, []);
  await close();
});
