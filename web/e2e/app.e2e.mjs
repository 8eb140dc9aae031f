// The whole page in Chromium against the fake host: the terms gate, a streamed
// answer from a stand-in engine, the stored conversation and sidebar state across a
// reload, the palette's keys, switching agents, and a due schedule sent as a prompt.
// Also writes build/screenshots/app.png.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";
import { startHarness } from "./harness/harness.mjs";
import { ask, chatWithEngine, untilListening } from "./harness/chat.mjs";

const shots = resolve(dirname(fileURLToPath(import.meta.url)), "../../build/screenshots");

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

async function session(host, { width = 1100, height = 760 } = {}) {
  return harness.newSession({ path: null, host, viewport: { width, height }, reducedMotion: "reduce" });
}

test("first run: the terms, then the layout, and the engine is started", async () => {
  const { page, host, pageErrors, close } = await session({ termsAccepted: false });
  await page.goto("/");
  const agree = page.getByRole("button", { name: "Agree and start using Veska" });
  await agree.waitFor();
  assert.equal(await page.getByRole("button", { name: "Settings" }).count(), 0);
  assert.equal(host.callsOf("engine_status").length, 0);
  await agree.click();
  await page.getByRole("heading", { name: "Ask Veska anything" }).waitFor();
  await host.waitForCall("start_engine");
  assert.equal(host.state.termsAccepted, true);
  assert.equal(host.callsOf("engine_status").length, 1);
  await page.locator(".vk-status-main", { hasText: "Engine stopped." }).waitFor();
  assert.deepEqual(pageErrors, []);
  await close();
});

test("the terms and the layout speak of this computer and show Ctrl+K", async () => {
  const { page, pageErrors, close } = await session({ termsAccepted: false });
  await page.goto("/");
  await page.getByText(/^Veska runs open models on your computer .* Using Veska enrolls this computer in the network:/).waitFor();
  await page.getByRole("button", { name: "Agree and start using Veska" }).click();
  await page.getByText("Running on your computer. Every answer shows where it ran.").waitFor();
  await page.getByText("Press Ctrl+K for everything else.", { exact: false }).waitFor();
  assert.equal(await page.locator(".vk-app-keycap").textContent(), "Ctrl+K");
  const shown = await page.evaluate(() => document.body.innerText + document.body.innerHTML);
  assert.doesNotMatch(shown, /\bMac\b|⌘/);
  assert.deepEqual(pageErrors, []);
  await close();
});

test("a prompt streams into a Markdown answer, ends with its route, and is kept across a reload", async () => {
  const { page, pageErrors, close, engine } = await chatWithEngine(harness);
  await page.goto("/");
  await ask(page, "Name two rivers");

  const res = await engine.next();
  assert.equal(engine.requests[0].stream, true);
  assert.deepEqual(engine.requests[0].messages.at(-1), { role: "user", content: "Name two rivers" });
  await page.locator(".vk-status-main", { hasText: "Thinking…" }).waitFor();
  engine.write(res, "Two of them:\n\n- the **Loire**\n");
  const answer = page.locator(".vk-answer").last();
  await answer.locator("strong", { hasText: "Loire" }).waitFor();
  assert.match(await answer.getAttribute("class"), /is-pending/);
  await page.locator(".vk-status-main", { hasText: "Writing…" }).waitFor();
  assert.equal(await page.locator(".vk-route").count(), 0);

  engine.end(res, "- the Seine");
  await page.locator(".vk-route", { hasText: "Local · your computer" }).waitFor();
  assert.equal(await answer.locator("li").count(), 2);
  assert.doesNotMatch(await answer.getAttribute("class"), /is-pending/);

  const recent = page.locator(".vk-sidebar-caption", { hasText: "Recent" });
  await recent.waitFor();
  const entry = page.getByRole("button", { name: "Name two rivers" });
  await entry.waitFor();

  // Collapse the sidebar, then reload: both the conversation and the collapsed state stay.
  await page.getByRole("button", { name: "Collapse sidebar" }).click();
  await page.reload();
  await page.getByRole("button", { name: "Expand sidebar" }).waitFor();
  await page.getByRole("button", { name: "Search and commands" }).waitFor();
  await page.getByRole("button", { name: "Expand sidebar" }).click();
  await page.getByRole("button", { name: "Name two rivers" }).click();
  await page.locator(".vk-answer strong", { hasText: "Loire" }).waitFor();
  await page.locator(".vk-route", { hasText: "Local · your computer" }).waitFor();
  assert.deepEqual(pageErrors, []);
  await close();
});

test("an answer arriving one byte at a time draws its code, table and list as the stored answer does", async () => {
  const { page, pageErrors, close, engine } = await chatWithEngine(harness);
  await page.goto("/");
  await ask(page, "Show me");
  const res = await engine.next();

  const text = "Run — it’s quick:\n\n```sh\nnpm ci\n```\n\n| model | size |\n|:--|--:|\n| 4B | 2.5 GB |\n\n1. Open *Settings*\n2. Pick ✓\n";
  const sse = (piece) => `data: ${JSON.stringify({ choices: [{ delta: { content: piece } }] })}\n\n`;
  // Pieces of a few characters, each sent one byte at a time (multi-byte characters split too).
  const bytes = Buffer.from([...text.matchAll(/[\s\S]{1,3}/g)].map(([p]) => sse(p)).join(""));
  const tableAt = bytes.indexOf(Buffer.from("4B"));
  const send = async (from, to) => {
    for (let i = from; i < to; i++) await new Promise((r) => res.write(bytes.subarray(i, i + 1), r));
  };
  await send(0, tableAt + 60);
  const answer = page.locator(".vk-answer").last();
  // While it streams: the table so far, the code block above it, the answer still pending.
  await answer.locator("td", { hasText: "4B" }).waitFor();
  assert.equal(await answer.locator(".vk-code pre").textContent(), "npm ci\n");
  assert.match(await answer.getAttribute("class"), /is-pending/);
  await send(tableAt + 60, bytes.length);
  engine.end(res);
  await page.locator(".vk-route", { hasText: "Local · your computer" }).waitFor();

  assert.equal(await answer.locator("p").first().textContent(), "Run — it’s quick:");
  assert.deepEqual(await answer.locator("td").allTextContents(), ["4B", "2.5 GB"]);
  assert.deepEqual(await answer.locator("ol > li").allTextContents(), ["Open Settings", "Pick ✓"]);
  const streamed = await answer.innerHTML();
  // The stored answer, drawn at once after a reload, is the same.
  await page.reload();
  await page.getByRole("button", { name: "Show me" }).click();
  await page.locator(".vk-route", { hasText: "Local · your computer" }).waitFor();
  assert.equal(await page.locator(".vk-answer").last().innerHTML(), streamed);
  assert.deepEqual(pageErrors, []);
  await close();
});

test("the palette opens and closes with both shortcuts, wraps with the arrows and runs a row on Enter", async () => {
  const { page, pageErrors, close } = await session({ termsAccepted: true });
  await page.goto("/");
  const composer = page.getByPlaceholder("Ask Veska anything…");
  await composer.waitFor();
  await composer.focus();
  const input = page.getByPlaceholder("Search commands…");
  const selected = () => page.locator('[role="option"][aria-selected="true"] .vk-palette-label').textContent();

  for (const shortcut of ["Control+k", "Meta+k", "Control+Shift+K"]) {
    await page.keyboard.press(shortcut);
    await input.waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("placeholder")), "Search commands…");
    await page.keyboard.press(shortcut);
    await input.waitFor({ state: "detached" });
  }

  await page.keyboard.press("Control+k");
  assert.equal(await selected(), "New chat");
  await input.press("ArrowUp");
  assert.equal(await selected(), "Clear memory");
  await input.press("ArrowDown");
  assert.equal(await selected(), "New chat");
  await input.press("Escape");
  await input.waitFor({ state: "detached" });

  await page.keyboard.press("Meta+k");
  await input.fill("tools");
  assert.equal(await selected(), "Open Tools settings");
  await input.press("Enter");
  await input.waitFor({ state: "detached" });
  await page.getByRole("button", { name: "Back to chat" }).waitFor();

  // A click on the backdrop closes it; a command with the settings open returns to the chat.
  await page.keyboard.press("Control+k");
  await page.mouse.click(20, 740);
  await input.waitFor({ state: "detached" });
  await page.keyboard.press("Control+k");
  await input.fill("new chat");
  await input.press("Enter");
  await page.getByRole("button", { name: "Settings" }).waitFor();
  assert.deepEqual(pageErrors, []);
  await close();
});

test("switching agents changes the conversation list", async () => {
  const now = Date.now();
  const conversation = (id, title, agentId) => ({
    id,
    title,
    createdAt: now,
    updatedAt: now,
    messages: [{ id: `${id}-u`, role: "user", content: title }],
    agentId,
  });
  const { page, host, context, pageErrors, close } = await session({
    termsAccepted: true,
    agents: { agents: [{ id: "r1", name: "Researcher", persona: "Cites sources.", enabledTools: ["calculate"], createdAt: 1 }], activeId: null },
  });
  await context.addInitScript((stored) => {
    if (!localStorage.getItem("veska.conversations.v1")) localStorage.setItem("veska.conversations.v1", stored);
  }, JSON.stringify([conversation("c1", "Default chat", null), conversation("c2", "Research chat", "r1")]));
  await page.goto("/");
  await page.getByRole("button", { name: "Default chat" }).waitFor();
  assert.equal(await page.getByRole("button", { name: "Research chat" }).count(), 0);

  await page.getByRole("button", { name: "Veska", expanded: false }).click();
  await page.getByRole("menuitem", { name: /Researcher/ }).click();
  await page.getByRole("button", { name: "Research chat" }).waitFor();
  assert.equal(await page.getByRole("button", { name: "Default chat" }).count(), 0);
  await page.getByRole("button", { name: "Researcher", expanded: false }).waitFor();
  await host.waitForCall("agents_save");
  assert.equal(host.state.agents.activeId, "r1");

  // And back through the palette.
  await page.keyboard.press("Control+k");
  await page.getByPlaceholder("Search commands…").fill("veska default");
  await page.keyboard.press("Enter");
  await page.getByRole("button", { name: "Default chat" }).waitFor();
  assert.equal(await page.getByRole("button", { name: "Research chat" }).count(), 0);
  assert.deepEqual(pageErrors, []);
  await close();
});

test("a due schedule is sent as a scheduled prompt", async () => {
  const { page, host, pageErrors, close, engine } = await chatWithEngine(harness);
  await page.goto("/");
  await page.locator(".vk-composer-field:not([disabled])").waitFor();
  await untilListening(host, "schedule-due");

  await host.emit("schedule-due", { id: "s1", prompt: "Summarise my day", everyMinutes: 1440 });
  const res = await engine.next();
  assert.deepEqual(engine.requests[0].messages.at(-1), { role: "user", content: "⏰ Scheduled: Summarise my day" });
  await page.getByText("⏰ Scheduled: Summarise my day", { exact: true }).first().waitFor();
  engine.end(res, "Nothing on today.");
  await page.locator(".vk-route", { hasText: "Local · your computer" }).waitFor();
  // The send read the schedules again when it ended.
  await host.waitForCall("schedules_list", { predicate: () => host.callsOf("schedules_list").length >= 2 });
  assert.deepEqual(pageErrors, []);
  await close();
});

test("hover styles apply only where the device can hover", async () => {
  const { page, close } = await session({ termsAccepted: true });
  await page.goto("/");
  await page.getByRole("heading", { name: "Ask Veska anything" }).waitFor();
  const unguarded = await page.evaluate(() => {
    const found = [];
    const walk = (rules, guarded) => {
      for (const rule of rules) {
        if (rule instanceof CSSMediaRule) walk(rule.cssRules, guarded || /\(hover:\s*hover\)/.test(rule.conditionText));
        else if (rule.cssRules) walk(rule.cssRules, guarded);
        if (rule instanceof CSSStyleRule && rule.selectorText.includes(":hover") && !guarded) found.push(rule.selectorText);
      }
    };
    for (const sheet of document.styleSheets) walk(sheet.cssRules, false);
    return found;
  });
  assert.deepEqual(unguarded, []);
  await close();
});

test("screenshot of the layout", async () => {
  const { page, close, engine } = await chatWithEngine(harness, {
    schedules: [{ id: "s1", prompt: "Summarise my day", everyMinutes: 1440 }],
  });
  await page.goto("/");
  await page.getByRole("heading", { name: "Ask Veska anything" }).waitFor();
  await page.getByText("1 scheduled task").waitFor();
  mkdirSync(shots, { recursive: true });
  await page.screenshot({ path: resolve(shots, "app.png") });
  await close();
});
