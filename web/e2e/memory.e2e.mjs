// A memory the host cannot read, through the whole page: remembering a fact
// fails instead of writing over it, and the settings say why rather than
// showing an empty memory.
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

test("a memory that cannot be read is never written over, and the settings name the file", async () => {
  const { page, host, pageErrors, close, engine } = await chatWithEngine(harness);
  const unreadable =
    "/home/ada/.local/share/app.veska.desktop/memory.md cannot be read: stream did not contain valid UTF-8 (the file is left unchanged)";
  host.reject("memory_read", unreadable);
  await page.goto("/");

  await ask(page, "Remember that I take my tea without sugar");
  endWithToolCall(await engine.next(), "remember", { fact: "Takes tea without sugar" });
  await page.getByRole("button", { name: "Allow", exact: true }).click();
  // The model hears that the fact was not kept.
  const next = await engine.next();
  assert.match(JSON.stringify(engine.requests.at(-1).messages.at(-1)), /memory\.md cannot be read/);
  engine.end(next, "I could not save that.");
  await page.locator(".vk-step.is-failed", { hasText: "memory.md cannot be read" }).waitFor();
  assert.deepEqual(host.callsOf("memory_write"), []);

  await page.getByRole("button", { name: "Settings" }).click();
  await page.getByRole("button", { name: "Memory & Schedules" }).click();
  const memory = page.getByRole("region", { name: "Memory" });
  await memory.getByText(unreadable).waitFor();
  assert.equal(await memory.getByText("Nothing remembered yet.").count(), 0);
  assert.equal(await memory.getByRole("button", { name: "Clear memory" }).count(), 0);
  assert.deepEqual(host.callsOf("memory_write"), []);
  assert.deepEqual(pageErrors, []);
  await close();
});
