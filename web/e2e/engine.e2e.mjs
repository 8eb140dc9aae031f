// The chat follows the local engine through the whole page: a scheduled prompt
// that comes due before the engine is ready.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { startHarness } from "./harness/harness.mjs";
import { ask, openChat } from "./harness/chat.mjs";
import { standInEngine } from "./harness/standInEngine.mjs";

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

const stored = (page) => page.evaluate(() => JSON.parse(localStorage.getItem("veska.conversations.v1") ?? "[]"));

/** The stored conversations once the newest holds at least `count` messages (the autosave waits a little). */
async function storedWith(page, count) {
  await page.waitForFunction(
    (n) => (JSON.parse(localStorage.getItem("veska.conversations.v1") ?? "[]")[0]?.messages.length ?? 0) >= n,
    count,
  );
  return stored(page);
}

async function untilListening(host, event) {
  while (host.listenerCount(event) === 0) await new Promise((r) => setTimeout(r, 20));
}

const starting = { state: "starting", modelId: "qwen3-4b-q4" };
const due = { id: "s1", prompt: "Stretch", atMs: 1, lastRunMs: 2 };

test("a prompt that comes due while the engine starts is sent once the engine is ready", async () => {
  const { page, host, pageErrors, close } = await openChat(harness, { engineStatus: starting });
  const engine = standInEngine(harness);
  await page.goto("/");
  await page.locator(".vk-status-main", { hasText: "Starting local engine…" }).waitFor();
  await untilListening(host, "schedule-due");
  await host.emit("schedule-due", due);

  await host.setEngineStatus(engine.status());
  await page.getByText("⏰ Scheduled: Stretch", { exact: true }).first().waitFor({ timeout: 5000 });
  const res = await engine.next();
  assert.deepEqual(engine.requests[0].messages.at(-1), { role: "user", content: "⏰ Scheduled: Stretch" });
  engine.end(res, "Time to stretch.");
  await page.locator(".vk-route", { hasText: "Local · your computer" }).waitFor();

  // Once: a typed prompt after it is the engine's next request.
  await ask(page, "Thanks");
  await engine.next();
  assert.deepEqual(
    engine.requests.map((r) => r.messages.at(-1).content),
    ["⏰ Scheduled: Stretch", "Thanks"],
  );
  const [conversation] = await storedWith(page, 4);
  assert.equal(conversation.messages[0].content, "⏰ Scheduled: Stretch");
  assert.equal(conversation.messages[1].content, "Time to stretch.");
  assert.deepEqual(pageErrors, []);
  await close();
});

test("a prompt that comes due while the engine starts is kept with the failure when the engine fails", async () => {
  const { page, host, pageErrors, close } = await openChat(harness, { engineStatus: starting });
  const engine = standInEngine(harness);
  await page.goto("/");
  await page.locator(".vk-status-main", { hasText: "Starting local engine…" }).waitFor();
  await untilListening(host, "schedule-due");
  await host.emit("schedule-due", due);

  await host.setEngineStatus({ state: "error", detail: "model file is damaged" });
  await page.getByText("⏰ Scheduled: Stretch", { exact: true }).first().waitFor({ timeout: 5000 });
  await page.getByText("Something went wrong: the local engine could not start: model file is damaged").waitFor();

  // It ran: the engine being ready later does not send it again.
  await host.setEngineStatus(engine.status());
  await ask(page, "Are you there?");
  await engine.next();
  assert.deepEqual(engine.requests.map((r) => r.messages.at(-1).content), ["Are you there?"]);
  const [conversation] = await storedWith(page, 4);
  assert.deepEqual(
    conversation.messages.slice(0, 2).map((m) => [m.role, m.content]),
    [
      ["user", "⏰ Scheduled: Stretch"],
      ["assistant", "Something went wrong: the local engine could not start: model file is damaged"],
    ],
  );
  assert.deepEqual(pageErrors, []);
  await close();
});
