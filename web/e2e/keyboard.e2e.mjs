// The chat by keyboard alone: Tab reaches the message list, which shows where the
// focus is and scrolls with the page keys, short or long; and the keyboard is back
// in the composer when the command palette closes over the chat.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { startHarness } from "./harness/harness.mjs";
import { chatWithEngine } from "./harness/chat.mjs";

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

/**
 * A chat page (engine ready) with one stored conversation "Notes" of `count` messages, opened.
 * Each answer holds a code block, so the list has controls of its own to tab through.
 */
async function openNotes(count) {
  const session = await chatWithEngine(harness);
  const { page } = session;
  await session.context.addInitScript((stored) => {
    if (!localStorage.getItem("veska.conversations.v1")) localStorage.setItem("veska.conversations.v1", stored);
  }, JSON.stringify([{
    id: "notes",
    title: "Notes",
    createdAt: 1,
    updatedAt: 1,
    agentId: null,
    messages: Array.from({ length: count }, (_, i) =>
      i % 2 === 0
        ? { id: `m${i}`, role: "user", content: `Note question ${i}` }
        : { id: `m${i}`, role: "assistant", content: `Note answer ${i}, with a sentence that takes a little room.\n\n\`\`\`js\nconst n = ${i};\n\`\`\``, pending: false },
    ),
  }]));
  await page.goto("/");
  await page.getByRole("button", { name: "Notes", exact: true }).click();
  await page.getByText(`Note answer ${count - 1},`).waitFor();
  return session;
}

/** Where the list is: which message is first and last in view, and whether they are whole. */
function view(page) {
  return page.evaluate(() => {
    const list = document.querySelector(".vk-messages");
    const box = list.getBoundingClientRect();
    const rows = [...list.querySelectorAll(".vk-message")]
      .map((row) => ({ at: Number(row.getAttribute("aria-posinset")), r: row.getBoundingClientRect() }))
      .filter(({ r }) => r.bottom > box.top && r.top < box.bottom);
    const whole = ({ r }) => r.top >= box.top - 1 && r.bottom <= box.bottom + 1;
    return {
      scrollTop: list.scrollTop,
      height: list.clientHeight,
      first: rows[0] && { at: rows[0].at, whole: whole(rows[0]) },
      last: rows.at(-1) && { at: rows.at(-1).at, whole: whole(rows.at(-1)) },
    };
  });
}

/** Presses `key` and waits until the list has stopped moving (keyboard scrolling may be animated). */
async function pressAndSettle(page, key) {
  await page.keyboard.press(key);
  let before = -1;
  for (let still = 0; still < 5; ) {
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const now = await page.locator(".vk-messages").evaluate((el) => el.scrollTop);
    still = now === before ? still + 1 : 0;
    before = now;
  }
  return view(page);
}

/** What has the keyboard focus, and whether its focus ring shows whole (nothing around it cuts it off). */
const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    const ring = getComputedStyle(el);
    const width = parseFloat(ring.outlineWidth) || 0;
    const reach = width + (parseFloat(ring.outlineOffset) || 0);
    const r = el.getBoundingClientRect();
    let inside = true;
    for (let a = el.parentElement; a; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.overflowX === "visible" && s.overflowY === "visible") continue;
      const b = a.getBoundingClientRect();
      inside &&= r.left - reach >= b.left - 0.5 && r.right + reach <= b.right + 0.5 && r.top - reach >= b.top - 0.5 && r.bottom + reach <= b.bottom + 0.5;
    }
    return {
      what: el.classList.contains("vk-messages") ? "list" : el.classList.contains("vk-composer-field") ? "composer" : el.tagName.toLowerCase(),
      ring: el.matches(":focus-visible") && ring.outlineStyle !== "none" && width > 0 && inside,
    };
  });

for (const count of [30, 400]) {
  test(`Tab reaches the list of ${count} messages, which shows its focus and scrolls with Home, End, PageUp and PageDown`, async () => {
    const { page, pageErrors, close } = await openNotes(count);
    // Backwards from the composer, past the status line and the answers' buttons, to the list itself.
    await page.locator(".vk-composer-field").focus();
    let presses = 0;
    for (; presses < 1000 && (await focused(page)).what !== "list"; presses++) {
      await page.keyboard.press("Shift+Tab");
      assert.ok(await page.evaluate(() => document.activeElement.closest(".vk-chat") !== null), "Shift+Tab left the chat");
    }
    assert.deepEqual(await focused(page), { what: "list", ring: true });
    // Forwards, it comes straight after the header.
    await page.getByRole("button", { name: "Settings", exact: true }).focus();
    await page.keyboard.press("Tab");
    assert.deepEqual(await focused(page), { what: "list", ring: true });

    const start = await pressAndSettle(page, "Home");
    assert.deepEqual([start.scrollTop, start.first], [0, { at: 1, whole: true }]);
    const down = await pressAndSettle(page, "PageDown");
    assert.ok(down.scrollTop > start.height / 2, `PageDown moved to ${down.scrollTop}`);
    const end = await pressAndSettle(page, "End");
    assert.deepEqual(end.last, { at: count, whole: true });
    const up = await pressAndSettle(page, "PageUp");
    assert.ok(end.scrollTop - up.scrollTop > end.height / 2, `PageUp moved from ${end.scrollTop} to ${up.scrollTop}`);
    assert.equal((await focused(page)).what, "list");
    assert.deepEqual(pageErrors, []);
    await close();
  });
}

test("the composer has the keyboard again when the palette closes over the chat", async () => {
  const { page, host, pageErrors, close } = await openNotes(4);
  await page.locator(".vk-messages").click();
  const input = page.getByPlaceholder("Search commands…");
  const ways = [
    ["Escape", () => input.press("Escape")],
    ["the shortcut", () => page.keyboard.press("Control+k")],
    ["Clear memory", async () => {
      await input.fill("clear memory");
      await input.press("Enter");
      await host.waitForCall("memory_write");
    }],
    ["New chat", async () => {
      await input.fill("new chat");
      await input.press("Enter");
      await page.getByRole("heading", { name: "Ask Veska anything" }).waitFor();
    }],
  ];
  const seen = [];
  for (const [how, closePalette] of ways) {
    await page.getByRole("button", { name: "Search and commands" }).or(page.getByRole("button", { name: /^Search & commands/ })).click();
    await input.waitFor();
    await closePalette();
    await input.waitFor({ state: "detached" });
    seen.push([how, (await focused(page)).what]);
  }
  assert.deepEqual(seen, ways.map(([how]) => [how, "composer"]));
  assert.deepEqual(pageErrors, []);
  await close();
});
