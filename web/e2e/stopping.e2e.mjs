// Answers that end before they are finished, through the whole page: stopped by
// the user, ended by an engine gone silent, or left behind by a page that went
// away. What arrived stays, marked as cut off, and the chat takes the next prompt.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { ignoreFailure } from "../src/base/failures.mjs";
import { startHarness } from "./harness/harness.mjs";
import {
  CUT_OFF_NOTE as CUT_OFF,
  WRITE_FILE_TOOL,
  ask,
  askToWriteFile,
  chatWithEngine,
  requestDropped as dropped,
  storedConversations as stored,
} from "./harness/chat.mjs";

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

const writeFileTool = { mcpTools: [WRITE_FILE_TOOL] };

const PIECES = ["One. ", "Two. ", "Three. ", "Four. ", "Five."];

// Where the answer is when the user stops it: what has to be shown by then, and
// what stays of it.
const moments = {
  "while it streams": {
    async reach({ page, engine }) {
      const res = await engine.next();
      for (const piece of PIECES) engine.write(res, piece);
      await page.getByText(PIECES.join("").trim()).waitFor();
      await page.locator(".vk-status-main", { hasText: "Writing…" }).waitFor();
      return { requestEnded: dropped(res) };
    },
    content: PIECES.join("").trim(),
    step: null,
  },
  "while a tool call waits for approval": {
    async reach({ page, engine }) {
      askToWriteFile(await engine.next());
      await page.getByRole("button", { name: "Allow", exact: true }).waitFor();
      return {};
    },
    content: "Let me save it.",
    step: "Stopped - not run",
  },
  "while a tool runs": {
    async reach({ page, host, engine }) {
      // A connector that never answers.
      host.on("mcp_call_tool", () => new Promise(() => {}));
      askToWriteFile(await engine.next());
      await page.getByRole("button", { name: "Allow", exact: true }).click();
      await page.locator(".vk-status-main", { hasText: "Running fs · write_file…" }).waitFor();
      return {};
    },
    content: "Let me save it.",
    step: "Interrupted.",
  },
};

const ways = {
  "the Stop button": (page) => page.getByRole("button", { name: "Stop", exact: true }).click({ timeout: 5000 }),
  "Escape in the composer": (page) => page.getByPlaceholder("Ask Veska anything…").press("Escape"),
};

for (const [moment, way] of [
  ["while it streams", "the Stop button"],
  ["while it streams", "Escape in the composer"],
  ["while a tool call waits for approval", "the Stop button"],
  ["while a tool runs", "Escape in the composer"],
]) {
  test(`an answer stopped ${moment} with ${way} keeps what arrived, marked cut off, and frees the chat`, { timeout: 60_000 }, async () => {
    const session = await chatWithEngine(harness, writeFileTool);
    const { page, host, engine, pageErrors, close } = session;
    await page.goto("/");
    await ask(page, "Save a note");
    const { requestEnded } = await moments[moment].reach(session);
    const asked = engine.requests.length;
    assert.equal(await page.getByRole("button", { name: "Send", exact: true }).count(), 0);

    await ways[way](page);
    await page.getByText(CUT_OFF).waitFor({ timeout: 5000 });
    await requestEnded;
    await page.getByRole("button", { name: "Send", exact: true }).waitFor();
    assert.equal(await page.getByRole("button", { name: "Stop", exact: true }).count(), 0);
    assert.equal(await page.locator(".vk-status-activity").count(), 0);
    assert.equal(await page.locator(".vk-answer").last().textContent(), moments[moment].content);
    if (moments[moment].step) await page.locator(".vk-step", { hasText: moments[moment].step }).waitFor();
    assert.equal(await page.getByRole("button", { name: "Allow", exact: true }).count(), 0);

    // The chat takes the next prompt, and nothing of the stopped answer asks the model again.
    await ask(page, "Hello again");
    const next = await engine.next();
    assert.equal(engine.requests.length, asked + 1);
    assert.equal(engine.requests.at(-1).messages.at(-1).content, "Hello again");
    engine.end(next, "Hi.");
    await page.getByText("Hi.", { exact: true }).waitFor();
    // Stored once the autosave has taken the second answer too.
    await page.waitForFunction(() => JSON.parse(localStorage.getItem("veska.conversations.v1"))[0].messages[3]?.pending === false);
    const answer = (await stored(page))[0].messages[1];
    assert.deepEqual([answer.content, answer.pending, answer.cutOff], [moments[moment].content, false, true]);
    assert.deepEqual(pageErrors, []);
    await close();
  });
}

test("Escape that closes the palette, and Escape after it, leave the answer running; Escape in the composer the user went back to stops it", { timeout: 60_000 }, async () => {
  const { page, engine, pageErrors, close } = await chatWithEngine(harness);
  await page.goto("/");
  await ask(page, "Tell me a long story");
  const res = await engine.next();
  const requestEnded = dropped(res);
  engine.write(res, "One. ");
  await page.getByText("One.", { exact: true }).waitFor();

  const composer = page.getByPlaceholder("Ask Veska anything…");
  await page.keyboard.press("Control+k");
  await page.getByPlaceholder("Search commands…").waitFor();
  await page.keyboard.press("Escape");
  await page.getByPlaceholder("Search commands…").waitFor({ state: "detached" });
  assert.equal(await composer.evaluate((field) => field === document.activeElement), true);
  await page.keyboard.press("Escape");
  // Whatever the keys did is done by the time the next piece is drawn.
  engine.write(res, "Two.");
  await page.getByText("One. Two.", { exact: true }).waitFor();
  assert.equal(await page.getByText(CUT_OFF).count(), 0);
  assert.equal(res.destroyed, false);
  await page.getByRole("button", { name: "Stop", exact: true }).waitFor();

  await composer.click();
  await page.keyboard.press("Escape");
  await page.getByText(CUT_OFF).waitFor({ timeout: 5000 });
  await requestEnded;
  assert.deepEqual(pageErrors, []);
  await close();
});

test("an answer whose engine goes silent after its first pieces is ended after 90 seconds, marked cut off", { timeout: 60_000 }, async () => {
  const { page, engine, pageErrors, close } = await chatWithEngine(harness);
  await page.clock.install();
  await page.goto("/");
  await ask(page, "Tell me a long story");
  const res = await engine.next();
  const requestEnded = dropped(res);
  for (const piece of PIECES) engine.write(res, piece);
  const drawn = page.getByText(PIECES.join("").trim());
  for (let frame = 0; frame < 20 && !(await drawn.isVisible()); frame++) {
    await page.clock.runFor(16);
    await page.waitForTimeout(20);
  }
  await drawn.waitFor();

  await page.clock.runFor(85_000);
  assert.equal(await page.getByText(CUT_OFF).count(), 0);
  await page.getByRole("button", { name: "Stop", exact: true }).waitFor({ timeout: 5000 });
  await page.clock.runFor(6_000);
  await page.getByText(CUT_OFF).waitFor({ timeout: 5000 });
  await requestEnded;
  await page.getByRole("button", { name: "Send", exact: true }).waitFor();
  assert.equal(await page.locator(".vk-answer").last().textContent(), PIECES.join("").trim());
  assert.deepEqual(pageErrors, []);
  await close();
});

// How the page can go away in the middle of an answer, and the page the user
// sees afterwards.
const goneAway = {
  "a reload": async ({ page }) => {
    await page.reload();
    return page;
  },
  "closing the window": async ({ page, context }) => {
    await page.close();
    return context.newPage();
  },
  "a crash of the web process": async ({ page, context }) => {
    const cdp = await context.newCDPSession(page);
    const crashed = new Promise((resolve) => page.once("crash", resolve));
    // The renderer dies at once, so the command itself gets no answer.
    cdp.send("Page.crash").catch(ignoreFailure("the renderer dies before it can answer"));
    await crashed;
    return context.newPage();
  },
};

for (const [how, leave] of Object.entries(goneAway)) {
  test(`an answer cut short by ${how} keeps its text and is marked cut off on the next start`, { timeout: 60_000 }, async () => {
    const session = await chatWithEngine(harness);
    const { page, engine, close } = session;
    await page.goto("/");
    await ask(page, "Tell me a long story");
    const res = await engine.next();
    for (const piece of PIECES) engine.write(res, piece);
    await page.getByText(PIECES.join("").trim()).waitFor();
    // What a crash leaves is what was stored last.
    await page.waitForFunction(
      (text) => JSON.parse(localStorage.getItem("veska.conversations.v1") ?? "[]")[0]?.messages[1]?.content === text,
      PIECES.join("").trim(),
    );

    const next = await leave(session);
    const pageErrors = [];
    next.on("pageerror", (error) => pageErrors.push(error));
    if (next.url() === "about:blank") await next.goto("/");
    await next.getByRole("button", { name: "Tell me a long story" }).click();
    await next.getByText(CUT_OFF).waitFor({ timeout: 5000 });
    assert.equal(await next.locator(".vk-answer").last().textContent(), PIECES.join("").trim());
    const answer = (await stored(next))[0].messages[1];
    assert.deepEqual([answer.content, answer.pending, answer.cutOff], [PIECES.join("").trim(), false, true]);
    res.end();
    assert.deepEqual(pageErrors, []);
    await close();
  });
}
