// A long conversation in the whole page: only what can be seen (and a margin)
// is drawn, the end stays in view while an answer streams, a scroll by the
// user stays where it was put, and another conversation shows nothing of the
// one before.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { startHarness } from "./harness/harness.mjs";
import { ask, chatWithEngine, openChat } from "./harness/chat.mjs";
import { endWithToolCall } from "./harness/standInEngine.mjs";

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

const LONG = 2000;
const SHORT = 30;

/** Stores a long conversation ("Long") and a short one ("Short"), then loads the page. */
async function withConversations(session) {
  const { page } = session;
  await page.goto("/");
  await page.evaluate(
    ([long, short]) => {
      const conversation = (id, title, count, updatedAt) => ({
        id,
        title,
        createdAt: updatedAt,
        updatedAt,
        messages: Array.from({ length: count }, (_, i) =>
          i % 2 === 0
            ? { id: `${id}-${i}`, role: "user", content: `${title} question ${i}` }
            : {
                id: `${id}-${i}`,
                role: "assistant",
                content: `${title} answer ${i}\n\nA paragraph that says a little more about it, long enough to wrap once or twice in the column of the chat.\n\n- one\n- two\n\n\`\`\`js\nconst n = ${i};\n\`\`\``,
                pending: false,
                route: { tier: "local", locationLabel: "your computer" },
              },
        ),
        agentId: null,
      });
      localStorage.setItem("veska.conversations.v1", JSON.stringify([conversation("long", "Long", long, 2), conversation("short", "Short", short, 1)]));
    },
    [LONG, SHORT],
  );
  await page.reload();
}

/**
 * A chat page with the stored conversations and "Long" open; with `engine`, a
 * stand-in engine answers its prompts.
 */
async function openLong({ engine = false, host = {} } = {}) {
  const session = engine ? await chatWithEngine(harness, host) : { ...(await openChat(harness, host)), engine: null };
  await withConversations(session);
  await open(session.page, "Long");
  return session;
}

/** The drawn messages: their place in the list, text, and whether they are wholly in view. */
function drawn(page) {
  return page.evaluate(() => {
    const view = document.querySelector(".vk-messages").getBoundingClientRect();
    return [...document.querySelectorAll(".vk-message")].map((row) => {
      const box = row.getBoundingClientRect();
      return {
        at: Number(row.getAttribute("aria-posinset")),
        of: Number(row.getAttribute("aria-setsize")),
        text: row.textContent,
        top: box.top - view.top,
        inView: box.bottom > view.top && box.top < view.bottom,
        whole: box.top >= view.top - 1 && box.bottom <= view.bottom + 1,
      };
    });
  });
}

/** Lets the page draw a few frames. */
const frames = (page, count = 5) =>
  page.evaluate((n) => new Promise((resolve) => {
    const step = (left) => (left === 0 ? resolve() : requestAnimationFrame(() => step(left - 1)));
    step(n);
  }), count);

async function open(page, title) {
  await page.getByRole("button", { name: title, exact: true }).click();
  await page.waitForFunction((t) => [...document.querySelectorAll(".vk-message")].some((r) => r.textContent.startsWith(t)), title);
  await frames(page);
}

test("a long conversation opens at its end with only the messages around the view drawn", async () => {
  const { page, pageErrors, close } = await openLong();
  const rows = await drawn(page);
  assert.ok(rows.length > 3 && rows.length < 60, `${rows.length} messages drawn`);
  assert.ok(rows.every((r) => r.of === LONG && r.text.startsWith("Long")));
  const last = rows.at(-1);
  assert.equal(last.at, LONG);
  assert.ok(last.whole, "the last answer is in view");
  // Drawn in order, one after another.
  assert.deepEqual(rows.map((r) => r.at), rows.map((_, i) => LONG - rows.length + 1 + i));
  // The list is as tall as all of it: it can be scrolled to its start.
  const height = await page.locator(".vk-messages").evaluate((el) => el.scrollHeight);
  assert.ok(height > LONG * 50, `scroll height ${height}`);
  assert.deepEqual(pageErrors, []);
  await close();
});

test("while an answer streams the last piece stays in view, drawing only around the end", async () => {
  const { page, pageErrors, close, engine } = await openLong({ engine: true });
  await ask(page, "Write a long answer");
  const res = await engine.next();
  let text = "";
  for (let piece = 0; piece < 30; piece++) {
    const words = `piece-${piece} ` + (piece % 4 === 3 ? "\n\n" : "and some more words to make it wrap ");
    engine.write(res, words);
    text += words;
    await page.waitForFunction((p) => [...document.querySelectorAll(".vk-answer")].some((a) => a.textContent.includes(p)), `piece-${piece}`);
    await frames(page, 2);
    const shown = await page.evaluate((p) => {
      const view = document.querySelector(".vk-messages").getBoundingClientRect();
      const answer = [...document.querySelectorAll(".vk-answer")].find((a) => a.textContent.includes(p));
      const walker = document.createTreeWalker(answer, NodeFilter.SHOW_TEXT);
      let node = walker.nextNode();
      while (node && !node.data.includes(p)) node = walker.nextNode();
      const range = document.createRange();
      range.selectNodeContents(node);
      const box = range.getBoundingClientRect();
      return { top: box.top - view.top, bottom: box.bottom - view.bottom, rows: document.querySelectorAll(".vk-message").length };
    }, `piece-${piece}`);
    assert.ok(shown.top >= 0 && shown.bottom <= 0, `piece ${piece} outside the view: ${JSON.stringify(shown)}`);
    assert.ok(shown.rows < 60, `${shown.rows} messages drawn`);
  }
  engine.end(res);
  await page.locator(".vk-route").last().waitFor();
  await frames(page);
  const rows = await drawn(page);
  assert.equal(rows.at(-1).at, LONG + 2);
  assert.ok(rows.at(-1).whole && rows.at(-1).text.includes("piece-29"));
  assert.deepEqual(pageErrors, []);
  await close();
});

test("scrolling up draws the earlier messages and stays there until the messages change", async () => {
  const { page, pageErrors, close, engine } = await openLong({ engine: true });
  const list = page.locator(".vk-messages");

  // Up by the wheel, a few screens.
  await list.hover();
  for (let i = 0; i < 6; i++) {
    await page.mouse.wheel(0, -700);
    await frames(page, 2);
  }
  await frames(page);
  let rows = await drawn(page);
  assert.ok(rows.every((r) => r.at < LONG - 5), "the end is no longer drawn");
  assert.ok(rows.some((r) => r.inView));
  const seen = rows.find((r) => r.inView && r.top >= 0);
  // It stays where the user put it: no pull back to the end, no shift.
  await page.waitForTimeout(600);
  await frames(page);
  rows = await drawn(page);
  const again = rows.find((r) => r.at === seen.at);
  assert.ok(again && Math.abs(again.top - seen.top) <= 1, `moved from ${seen.top} to ${again?.top}`);

  // Straight to the start, where heights were only guessed so far.
  await list.evaluate((el) => (el.scrollTop = 0));
  await frames(page, 8);
  rows = await drawn(page);
  assert.equal(rows[0].at, 1);
  assert.ok(rows[0].whole && rows[0].text.startsWith("Long question 0"));
  // Up the last bit by the wheel from the middle: what is on screen keeps its place while the rows above are measured.
  await list.evaluate((el) => (el.scrollTop = el.scrollHeight / 2));
  await frames(page, 8);
  const middle = (await drawn(page)).find((r) => r.inView && r.top >= 0);
  await page.mouse.wheel(0, -300);
  await frames(page, 8);
  const moved = (await drawn(page)).find((r) => r.at === middle.at);
  assert.ok(moved && Math.abs(moved.top - (middle.top + 300)) <= 2, `expected ${middle.top + 300}, got ${moved?.top}`);

  // A change of the messages brings the end back.
  await ask(page, "And now?");
  await engine.next();
  await frames(page, 8);
  rows = await drawn(page);
  assert.equal(rows.at(-1).at, LONG + 2);
  assert.ok(rows.at(-1).whole && rows.at(-2).text === "And now?");
  assert.deepEqual(pageErrors, []);
  await close();
});

test("a streamed piece or an approval card brings the end back after the user scrolled to the start", async () => {
  const tools = [{ server: "fs", name: "write_file", description: "Write a file", inputSchema: { type: "object" } }];
  const toolCall = (res) => endWithToolCall(res, "fs__write_file", { path: "/tmp/note" });
  const cases = [
    ["a streamed piece", (engine, res) => engine.write(res, " and the second piece"), ".vk-answer", "the second piece"],
    ["an approval card", (_engine, res) => toolCall(res), ".vk-approval", "Veska wants to run"],
  ];
  for (const [what, change, selector, text] of cases) {
    const { page, pageErrors, close, engine } = await openLong({ engine: true, host: { mcpTools: tools } });
    await ask(page, "Save a note");
    const res = await engine.next();
    engine.write(res, "The first piece");
    await page.getByText("The first piece").waitFor();
    await page.locator(".vk-messages").evaluate((el) => (el.scrollTop = 0));
    await frames(page, 8);
    assert.equal((await drawn(page))[0].at, 1, `${what}: scrolled to the start`);

    change(engine, res);
    await page.waitForFunction(([s, t]) => [...document.querySelectorAll(s)].some((el) => el.textContent.includes(t)), [selector, text], { timeout: 5000 });
    await frames(page, 8);
    const shown = await page.locator(selector, { hasText: text }).evaluate((el) => {
      const view = el.closest(".vk-messages").getBoundingClientRect();
      const box = el.getBoundingClientRect();
      return box.top >= view.top - 1 && box.bottom <= view.bottom + 1;
    });
    const rows = await drawn(page);
    assert.ok(shown && rows.at(-1).at === LONG + 2 && rows.at(-1).whole, `${what}: the end is not in view`);
    assert.deepEqual(pageErrors, []);
    await close();
  }
});

test("a copy button keeps the keyboard focus while its answer is scrolled a little out of view", async () => {
  const { page, pageErrors, close } = await openLong();
  const copy = page.locator(".vk-message").last().getByRole("button", { name: "Copy" });
  await copy.focus();
  await page.locator(".vk-messages").hover();
  for (let i = 0; i < 4; i++) {
    await page.mouse.wheel(0, -700);
    await frames(page, 2);
  }
  await frames(page);
  const focus = await page.evaluate(() => ({
    button: document.activeElement?.textContent,
    at: document.activeElement?.closest(".vk-message")?.getAttribute("aria-posinset"),
  }));
  assert.deepEqual(focus, { button: "Copy", at: String(LONG) });
  assert.ok((await drawn(page)).every((r) => r.at === LONG || !r.whole || r.at < LONG - 3), "the view moved up");
  assert.deepEqual(pageErrors, []);
  await close();
});

test("switching conversations keeps nothing of the previous one on screen", async () => {
  const { page, pageErrors, close } = await openLong();
  await page.locator(".vk-messages").evaluate((el) => (el.scrollTop = el.scrollHeight / 3));
  await frames(page, 8);

  await open(page, "Short");
  let rows = await drawn(page);
  assert.ok(rows.length > 0 && rows.every((r) => r.text.startsWith("Short") && r.of === SHORT), JSON.stringify(rows.map((r) => r.text.slice(0, 20))));
  assert.equal(rows.at(-1).at, SHORT);
  assert.ok(rows.at(-1).whole);
  assert.equal(await page.getByText(/^Long /).count(), 0);

  await open(page, "Long");
  rows = await drawn(page);
  assert.ok(rows.every((r) => r.text.startsWith("Long")));
  assert.ok(rows.at(-1).at === LONG && rows.at(-1).whole);

  await page.getByRole("button", { name: "New chat" }).click();
  await frames(page);
  assert.equal(await page.locator(".vk-message").count(), 0);
  assert.deepEqual(pageErrors, []);
  await close();
});
