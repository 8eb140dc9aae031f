// The stored conversations through the whole page: a storage that fills up, a
// page that dies mid-answer, a deleted agent, and a deleted conversation whose
// answer waits for approval. Nothing stored is lost without the user being told.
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

const KEY = "veska.conversations.v1";
const stored = (page) => page.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? "[]"), KEY);

/** A session whose chat answers from a stand-in engine. */
async function chatWithEngine(host = {}) {
  const session = await openChat(harness, host);
  const engine = standInEngine(harness);
  session.host.state.engineStatus = engine.status();
  return { ...session, engine };
}

test("a full storage removes only the oldest conversations that make room, and says how many", async () => {
  const { page, engine, pageErrors, close } = await chatWithEngine();
  await page.goto("/");
  // Old conversations of 200,000 characters each, newest first, as many as the
  // browser's storage takes: the next one would not fit.
  const count = await page.evaluate((key) => {
    const texts = Array.from({ length: 99 }, (_, i) =>
      JSON.stringify({
        id: `old-${i}`,
        title: `Old conversation ${i}`,
        createdAt: 1_000_000 - i,
        updatedAt: 1_000_000 - i,
        messages: [{ id: `m-${i}`, role: "user", content: `${i} `.padEnd(200_000, "x") }],
        agentId: null,
      }),
    );
    const fits = (n) => {
      try {
        localStorage.setItem(key, `[${texts.slice(0, n).join(",")}]`);
        return true;
      } catch {
        return false;
      }
    };
    let fitting = 0;
    let refused = texts.length;
    while (refused - fitting > 1) {
      const n = (fitting + refused) >> 1;
      if (fits(n)) fitting = n;
      else refused = n;
    }
    fits(fitting);
    return fitting;
  }, KEY);
  assert.ok(count >= 10 && count < 100, `the storage took ${count} conversations`);
  await page.reload();
  await page.getByRole("button", { name: "Old conversation 0", exact: true }).waitFor();

  // One more, larger than any of them.
  await ask(page, "New question ".padEnd(300_000, "y"));
  engine.end(await engine.next(), "A short answer");
  await page.locator(".vk-route").waitFor();
  const notice = page.getByText(/^Removed \d+ older conversations? to make room\.$/);
  await notice.waitFor({ timeout: 5000 });
  const removed = Number((await notice.textContent()).match(/\d+/)[0]);

  // The new one first, then the newest old ones; only the oldest went.
  const ids = (await stored(page)).map((c) => c.id);
  assert.equal(ids.length, count - removed + 1);
  assert.match(ids[0], /^[0-9a-f-]{36}$/);
  assert.deepEqual(ids.slice(1), Array.from({ length: count - removed }, (_, i) => `old-${i}`));
  // And no fewer would have done: the list with the next oldest one back does not fit.
  const oneMoreFits = await page.evaluate(
    ([key, next]) => {
      const list = JSON.parse(localStorage.getItem(key));
      const restored = { ...list[1], id: `old-${next}`, updatedAt: 0 };
      try {
        localStorage.setItem(key, JSON.stringify([...list, restored]));
        return true;
      } catch {
        return false;
      }
    },
    [KEY, count - removed],
  );
  assert.equal(oneMoreFits, false);
  assert.ok(removed >= 1 && removed <= 2, `removed ${removed}`);

  await page.getByRole("button", { name: "Dismiss" }).click();
  assert.equal(await notice.count(), 0);
  assert.deepEqual(pageErrors, []);
  await close();
});
