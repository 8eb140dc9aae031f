// The look in a real browser: motion, the pending caret after every kind of last block,
// code blocks as wide as the answer, the scroll bar's room beside the user's bubbles, the
// narrow-window breakpoint, the wordmark asset, the composer's keys, copying code and the
// stored sidebar state, on the screens preview.
// Also writes the reference screenshots (1100x760, reduced motion) to build/screenshots.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";
import { startHarness } from "./harness/harness.mjs";

const shots = resolve(dirname(fileURLToPath(import.meta.url)), "../../build/screenshots");

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

async function open(scene, { width = 1100, height = 760, motion = "reduce" } = {}) {
  const session = await harness.newSession({ path: null, viewport: { width, height }, reducedMotion: motion });
  await session.page.goto(`/e2e/pages/screens.html?scene=${scene}`);
  await session.page.locator("#root > *").first().waitFor();
  return session;
}

const animationOf = (locator) => locator.evaluate((el) => getComputedStyle(el).animationName);

test("pulsing stops when the system asks for reduced motion", async () => {
  for (const [motion, expected] of [
    ["no-preference", "vk-pulse"],
    ["reduce", "none"],
  ]) {
    const { page, close } = await open("approval", { motion });
    assert.equal(await animationOf(page.locator(".vk-step.is-running .vk-step-dot")), expected, motion);
    await close();
  }
  const { page, close } = await open("streaming", { motion: "no-preference" });
  const caret = await page.locator(".vk-answer.is-pending").last().evaluate((el) => getComputedStyle(el.lastElementChild, "::after").animationName);
  assert.equal(caret, "vk-pulse");
  await close();
});

test("a pending answer shows one pulsing caret after whatever block it ends in; a finished one none", async () => {
  const { page, close } = await open("endings", { motion: "no-preference" });
  const endings = await page.locator(".vk-user-bubble").allInnerTexts();
  const carets = await page.locator(".vk-answer").evaluateAll((answers) =>
    answers.map((answer) => {
      // A caret: a 2 px wide box in the accent colour, drawn by an element or its ::after.
      const isCaret = (style) =>
        style.display !== "none" && style.content !== "none" && style.width === "2px" && style.backgroundColor === "rgb(255, 212, 0)";
      const found = [];
      for (const el of [answer, ...answer.querySelectorAll("*")]) {
        for (const style of [getComputedStyle(el), getComputedStyle(el, "::after")]) if (isCaret(style)) found.push(style.animationName);
      }
      return found;
    }),
  );
  assert.deepEqual(
    Object.fromEntries(endings.map((ending, i) => [ending, carets[i]])),
    {
      paragraph: ["vk-pulse"],
      list: ["vk-pulse"],
      code: ["vk-pulse"],
      "closed code": ["vk-pulse"],
      table: ["vk-pulse"],
      rule: ["vk-pulse"],
      empty: ["vk-pulse"],
      finished: [],
    },
  );
  await close();
});

test("a code block is as wide as the answer, whatever its longest line", async () => {
  const { page, close } = await open("approval");
  const widths = await page.evaluate(() => ({
    column: document.querySelector(".vk-messages-column").getBoundingClientRect().width,
    code: document.querySelector(".vk-code").getBoundingClientRect().width,
  }));
  // The answer is at most 92 % of the column, with 4 px side padding.
  assert.ok(Math.abs(widths.code - (widths.column * 0.92 - 8)) <= 1, JSON.stringify(widths));
  await close();
});

test("the message list's scroll bar has room beside the user's bubbles", async () => {
  for (const width of [720, 1100, 1600]) {
    const { page, close } = await open("steps", { width });
    const edges = await page.evaluate(() => ({
      list: document.querySelector(".vk-messages").getBoundingClientRect().right,
      bubble: document.querySelector(".vk-user-bubble").getBoundingClientRect().right,
      composer: document.querySelector(".vk-composer").getBoundingClientRect().right,
    }));
    // An overlay scroll bar is drawn inside the list's right edge; the bubble keeps clear of it
    // and still lines up with the composer.
    assert.ok(edges.list - edges.bubble >= 12, `${width}: ${JSON.stringify(edges)}`);
    assert.ok(Math.abs(edges.bubble - edges.composer) <= 0.5, `${width}: ${JSON.stringify(edges)}`);
    await close();
  }
});

test("below 640 px the sidebar is not shown", async () => {
  const { page, close } = await open("empty", { width: 1100 });
  const shell = page.locator(".vk-shell");
  assert.equal(await shell.isVisible(), true);
  assert.equal(await shell.evaluate((el) => el.getBoundingClientRect().width), 240);
  await page.setViewportSize({ width: 639, height: 760 });
  await shell.waitFor({ state: "hidden" });
  await page.setViewportSize({ width: 640, height: 760 });
  await shell.waitFor({ state: "visible" });
  await close();
});

test("the wordmark is served and keeps its proportions", async () => {
  const { page, close } = await open("terms");
  const image = page.getByRole("img", { name: "Veska" });
  await image.waitFor();
  const box = await image.evaluate(async (img) => {
    await img.decode();
    return { w: img.naturalWidth, h: img.naturalHeight, shown: img.getBoundingClientRect().height };
  });
  assert.ok(Math.abs(box.w / box.h - 706 / 311) < 0.01, JSON.stringify(box));
  assert.equal(box.shown, 28);
  await close();
});

test("the composer sends on Enter, breaks lines on Shift+Enter and grows up to 180 px", async () => {
  const { page, close } = await open("empty");
  const field = page.getByPlaceholder("Ask Veska anything…");
  const oneLine = await field.evaluate((el) => el.getBoundingClientRect().height);
  await field.fill("first");
  await field.press("Shift+Enter");
  await field.pressSequentially("second");
  assert.equal(await field.inputValue(), "first\nsecond");
  assert.ok((await field.evaluate((el) => el.getBoundingClientRect().height)) > oneLine);
  await field.press("Enter");
  await page.locator(".vk-user-bubble", { hasText: "second" }).waitFor();
  assert.equal(await page.locator(".vk-user-bubble").innerText(), "first\nsecond");
  assert.equal(await field.inputValue(), "");
  assert.equal(await field.evaluate((el) => el === document.activeElement), true);

  await field.fill(Array.from({ length: 30 }, (_, i) => `line ${i}`).join("\n"));
  await field.press("End");
  const tall = await field.evaluate((el) => ({ h: el.getBoundingClientRect().height, overflow: getComputedStyle(el).overflowY }));
  assert.deepEqual(tall, { h: 180, overflow: "auto" });
  await close();
});

test("a code block copies and says Copied", async () => {
  const { page, context, close } = await open("approval");
  await context.grantPermissions(["clipboard-read", "clipboard-write"]);
  const copy = page.locator(".vk-code").getByRole("button", { name: "Copy" });
  await copy.click();
  await page.locator(".vk-code").getByRole("button", { name: "Copied" }).waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "find . -name '*.ts' | xargs wc -l");
  await close();
});

test("the collapsed sidebar is still collapsed after a reload", async () => {
  const { page, close } = await open("empty");
  await page.getByRole("button", { name: "Collapse sidebar" }).click();
  await page.waitForFunction(() => getComputedStyle(document.querySelector(".vk-shell")).width === "72px");
  assert.equal(await page.evaluate(() => localStorage.getItem("veska.sidebar.collapsed")), "1");
  await page.reload();
  await page.getByRole("button", { name: "Expand sidebar" }).waitFor();
  assert.equal(await page.locator("text=Recent").count(), 0);
  await close();
});

test("reference screenshots", async () => {
  mkdirSync(shots, { recursive: true });
  for (const scene of ["terms", "empty", "steps", "approval", "collapsed"]) {
    const { page, pageErrors, close } = await open(scene);
    if (scene === "steps") {
      await page.getByRole("button", { name: "Thought for 2.3s" }).click();
      await page.locator(".vk-step.is-failed .vk-step-head").click();
    }
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: resolve(shots, `${scene}.png`) });
    assert.deepEqual(pageErrors, [], scene);
    await close();
  }
});
