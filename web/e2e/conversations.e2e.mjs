// The stored conversations through the whole page: a storage that fills up, large tool results, a
// page that dies mid-answer, a deleted agent, and conversations left or deleted
// while their answer waits for approval. Nothing stored is lost without the
// user being told, and nothing waiting is decided for the user.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { startHarness } from "./harness/harness.mjs";
import { RESEARCHER_AGENTS, WRITE_FILE_TOOL, ask, chatWithEngine } from "./harness/chat.mjs";
import { endWithToolCall } from "./harness/standInEngine.mjs";

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

const KEY = "veska.conversations.v1";
const stored = (page) => page.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? "[]"), KEY);

test("a full storage removes only the oldest conversations that make room, and says how many", async () => {
  const { page, engine, pageErrors, close } = await chatWithEngine(harness);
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
      } catch (refusal) {
        // Only a full storage means "does not fit"; anything else is the test's own fault.
        if (refusal.name === "QuotaExceededError") return false;
        throw refusal;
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
      } catch (refusal) {
        // Only a full storage means "does not fit"; anything else is the test's own fault.
        if (refusal.name === "QuotaExceededError") return false;
        throw refusal;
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

test("large connector results are kept and sent only up to a bound, with a note, and no other conversation makes room for them", { timeout: 60_000 }, async () => {
  const { page, host, context, engine, pageErrors, close } = await chatWithEngine(harness, {
    mcpTools: [{ server: "files", name: "read_log", description: "Read a log", inputSchema: { type: "object" } }],
  });
  // Seven earlier conversations, all older than anything the test sends.
  const earlier = Array.from({ length: 7 }, (_, i) => ({
    id: `earlier-${i}`,
    title: `Earlier ${i}`,
    createdAt: 1000 - i,
    updatedAt: 1000 - i,
    agentId: null,
    messages: [{ id: `e-${i}`, role: "user", content: `Earlier question ${i}` }],
  }));
  await context.addInitScript(
    ([key, list]) => {
      if (!localStorage.getItem(key)) localStorage.setItem(key, list);
    },
    [KEY, JSON.stringify(earlier)],
  );
  // Each log is far larger than the model's context; the last alone is larger than the storage.
  const sizes = [2_000_000, 2_000_000, 2_000_000, 6_000_000];
  const logOf = (n) => `log ${n} `.padEnd(sizes[n], "12:00:01 request served in 3 ms\n");
  host.on("mcp_call_tool", (args) => logOf(Number(args.args.n)));
  await page.goto("/");
  await page.getByRole("button", { name: "Earlier 0", exact: true }).waitFor();

  const sentToModel = [];
  for (let n = 0; n < sizes.length; n++) {
    await page.getByRole("button", { name: "New chat" }).click();
    await ask(page, `Summarise log ${n}`);
    endWithToolCall(await engine.next(), "files__read_log", { n }, `c${n}`);
    await page.getByRole("button", { name: "Allow", exact: true }).click();
    const afterTool = await engine.next();
    sentToModel.push(engine.requests.at(-1).messages.at(-1));
    engine.end(afterTool, `Log ${n} is fine.`);
    await page.locator(".vk-route").waitFor();
  }
  // The last answer's autosave.
  const savedLast = () =>
    stored(page).then((list) => list.some((c) => c.messages.at(-1)?.content === `Log ${sizes.length - 1} is fine.`));
  for (let tries = 0; tries < 100 && !(await savedLast()); tries++) await page.waitForTimeout(100);

  // Every earlier conversation is still there, beside the new ones, and the chat says nothing was removed.
  const list = await stored(page);
  assert.deepEqual(
    list.map((c) => c.title),
    [...sizes.map((_, n) => `Summarise log ${n}`).reverse(), ...earlier.map((c) => c.title)],
  );
  assert.equal(await page.getByText(/older conversations? to make room|can’t be saved/).count(), 0);

  // The stored step and the model's input both hold the log's start and say how much was left out.
  const bounded = (n) => {
    const left = sizes[n] - 6000;
    return `${logOf(n).slice(0, 6000)}\n\n[Only the first 6,000 of ${sizes[n].toLocaleString("en")} characters of this result are kept; ${left.toLocaleString("en")} were left out.]`;
  };
  for (let n = 0; n < sizes.length; n++) {
    const step = list.find((c) => c.title === `Summarise log ${n}`).messages.at(-1).steps[0];
    assert.equal(step.status, "done");
    assert.ok(step.result === bounded(n), `stored result ${n}: ${step.result.length} characters`);
    assert.deepEqual(sentToModel[n], { role: "tool", tool_call_id: `c${n}`, content: bounded(n) });
  }
  assert.deepEqual(pageErrors, []);
  await close();
});

test("a long streamed answer is stored while it streams, and its prompt as soon as it is sent", async () => {
  const { page, engine, pageErrors, close } = await chatWithEngine(harness);
  // Time moves only when the test says: one piece every 300 ms, never a quiet 400 ms.
  await page.clock.install();
  await page.goto("/");
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);

  await ask(page, "Tell me a long story");
  const res = await engine.next();
  // What a crash now would leave: the prompt, in a conversation of its own.
  const [atSend] = await stored(page);
  assert.equal(atSend?.title, "Tell me a long story");
  assert.deepEqual(atSend.messages.map((m) => [m.role, m.content]), [["user", "Tell me a long story"], ["assistant", ""]]);

  const pieces = Array.from({ length: 12 }, (_, i) => `piece ${i + 1}. `);
  let shown = "";
  for (const piece of pieces) {
    engine.write(res, piece);
    shown += piece;
    // Pieces are drawn at the next frame: let frames pass until this one is.
    const drawn = page.locator(".vk-answer").last().getByText(shown.trim());
    for (let frame = 0; frame < 20 && !(await drawn.isVisible()); frame++) {
      await page.clock.runFor(16);
      await page.waitForTimeout(20);
    }
    await drawn.waitFor();
    await page.clock.runFor(300 - 16);
  }
  // 3.6 s into the answer, at least its first 1.5 s is stored.
  const answer = (await stored(page))[0].messages[1];
  assert.ok(answer.pending);
  assert.ok(answer.content.startsWith(pieces.slice(0, 5).join("").trim()), `stored: ${JSON.stringify(answer.content)}`);

  engine.end(res);
  await page.locator(".vk-route").waitFor();
  assert.deepEqual(pageErrors, []);
  await close();
});

// The model asks to write a file, which waits for the user's approval.
function askToWriteFile(res) {
  endWithToolCall(res, "fs__write_file", { path: "/tmp/note" });
}

/** A chat with an earlier conversation, whose engine's model may write files once allowed. */
async function chatWithEarlierQuestion() {
  const session = await chatWithEngine(harness, {
    mcpTools: [WRITE_FILE_TOOL],
    agents: RESEARCHER_AGENTS,
  });
  const { page, host, engine } = session;
  host.on("mcp_call_tool", () => "written");
  await page.goto("/");
  await ask(page, "Earlier question");
  engine.end(await engine.next(), "Earlier answer");
  await page.locator(".vk-route").waitFor();
  await page.getByRole("button", { name: "New chat" }).click();
  return session;
}

test("deleting a conversation whose answer waits for approval ends that answer and frees the chat", { timeout: 60_000 }, async () => {
  const { page, host, engine, pageErrors, close } = await chatWithEarlierQuestion();
  await ask(page, "Save a note");
  askToWriteFile(await engine.next());
  await page.getByRole("button", { name: "Allow", exact: true }).waitFor();
  await page.getByText("Waiting for your approval").waitFor();
  const waiting = (await stored(page)).find((c) => c.title === "Save a note").id;

  const item = page.locator(".vk-shell .vk-nav", { hasText: "Save a note" });
  await item.hover();
  await item.getByRole("button", { name: "Delete conversation" }).click();
  // Nothing is left to answer into: the answer ends without asking the model again.
  await page.getByText("Waiting for your approval").waitFor({ state: "detached", timeout: 5000 });
  assert.equal((await stored(page)).some((c) => c.id === waiting), false);

  // The chat takes the next prompt.
  await page.getByRole("button", { name: "New chat" }).click();
  await ask(page, "Hello again");
  const next = await engine.next();
  assert.equal(engine.requests.length, 3);
  assert.equal(engine.requests.at(-1).messages.at(-1).content, "Hello again");
  engine.end(next, "Hi.");
  await page.getByText("Hi.", { exact: true }).waitFor();
  assert.equal(host.callsOf("mcp_call_tool").length, 0);
  assert.deepEqual(pageErrors, []);
  await close();
});

const leaving = {
  "starting a new chat": (page) => page.getByRole("button", { name: "New chat" }).click(),
  "opening another conversation": (page) => page.getByRole("button", { name: "Earlier question" }).click(),
  "switching the agent": async (page) => {
    await page.getByRole("button", { name: "Veska", expanded: false }).click();
    await page.getByRole("menuitem", { name: /Researcher/ }).click();
  },
};

for (const [how, asks] of [
  ["starting a new chat", "before"],
  ["opening another conversation", "before"],
  ["switching the agent", "before"],
  ["starting a new chat", "after"],
]) {
  test(`an approval asked ${asks} leaving its conversation by ${how} waits until the user decides there`, { timeout: 60_000 }, async () => {
    const { page, host, engine, pageErrors, close } = await chatWithEarlierQuestion();
    await ask(page, "Save a note");
    const res = await engine.next();
    if (asks === "before") {
      askToWriteFile(res);
      await page.getByRole("button", { name: "Allow", exact: true }).waitFor();
      await leaving[how](page);
    } else {
      await leaving[how](page);
      askToWriteFile(res);
    }
    await page.getByRole("heading", { name: "Ask Veska anything" }).or(page.getByText("Earlier answer")).waitFor();

    // The status line says so, and one click goes back to it; the model was told nothing.
    const goBack = page.getByRole("button", { name: "Approval waiting in “Save a note”" });
    await goBack.click({ timeout: 5000 });
    await page.getByRole("button", { name: "Allow", exact: true }).click({ timeout: 5000 });
    assert.equal(await goBack.count(), 0);
    await host.waitForCall("mcp_call_tool");
    const afterTool = await engine.next();
    assert.equal(engine.requests.length, 3);
    assert.deepEqual(engine.requests.at(-1).messages.at(-1), { role: "tool", tool_call_id: "c1", content: "written" });
    engine.end(afterTool, "Saved.");
    await page.getByText("Saved.", { exact: true }).waitFor();
    await page.locator(".vk-route").waitFor();
    await page.waitForFunction(() =>
      JSON.parse(localStorage.getItem("veska.conversations.v1")).some((c) => c.messages.at(-1)?.content === "Saved." && !c.messages.at(-1).pending),
    );
    const answer = (await stored(page)).find((c) => c.title === "Save a note").messages.at(-1);
    assert.deepEqual([answer.content, answer.steps.map((s) => s.status)], ["Saved.", ["done"]]);
    assert.deepEqual(pageErrors, []);
    await close();
  });
}

test("deleting an agent moves its conversations to the default assistant", async () => {
  const { page, host, engine, pageErrors, close } = await chatWithEngine(harness, {
    agents: { agents: [{ id: "r1", name: "Researcher", persona: "Cites sources.", enabledTools: null, createdAt: 1 }], activeId: "r1" },
  });
  await page.goto("/");
  await ask(page, "Research question");
  engine.end(await engine.next(), "Researched.");
  await page.locator(".vk-route").waitFor();
  await page.getByRole("button", { name: "New chat" }).click();
  await page.getByRole("button", { name: "Research question" }).waitFor();

  await page.getByRole("button", { name: "Settings" }).click();
  const researcher = page.locator(".vk-set-row", { hasText: "Researcher" });
  await researcher.getByRole("button", { name: "Delete" }).click();
  await host.waitForCall("agents_save");
  assert.deepEqual(host.state.agents, { agents: [], activeId: null });
  await page.getByRole("button", { name: "Back to chat" }).click();

  // Listed, opened and deletable under the default assistant.
  await page.getByText("Running on your computer", { exact: true }).waitFor();
  const item = page.getByRole("button", { name: "Research question" });
  await item.click({ timeout: 5000 });
  await page.getByText("Researched.").waitFor();
  assert.deepEqual((await stored(page)).map((c) => [c.title, c.agentId]), [["Research question", null]]);
  assert.deepEqual(pageErrors, []);
  await close();
});
