// The browser harness: the built page served on 127.0.0.1, opened in Debian's
// Chromium through playwright-core, with a fake shell transport installed before
// the page loads that talks to a Node-side in-memory host.
import { existsSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { ignoreFailure } from "../../src/base/failures.mjs";
import { MemoryHost } from "../../src/testing/memoryHost.mjs";
import { startPageServer } from "./server.mjs";
import { installFakeShell } from "./shellShim.js";

const here = dirname(fileURLToPath(import.meta.url));
/** Where `vite build --mode e2e` puts the page (see vite.config.ts). */
export const E2E_DIST = resolve(here, "../.dist");

const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  // Only the loopback address resolves, so nothing can reach the internet.
  "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
];

/** Hands one event to one callback in `page`; false when the page has dropped it. */
const deliver = (page, callbackId, message) =>
  page.evaluate(([cb, m]) => window.__veskaFakeShell.deliver(cb, m), [callbackId, message]);

/** Answers one message of the page's fake shell with the shell's envelope. */
async function answer(host, message, page) {
  if (message.op === "unregisterListener") {
    host.unregisterListener(message.event, message.eventId);
    return null;
  }
  try {
    return { ok: true, value: await host.invoke(message.cmd, message.args ?? {}, page) };
  } catch (error) {
    return { ok: false, error: error instanceof Error ? error.message : error };
  }
}

/**
 * Starts the page server and the browser.
 * @param {{dist?: string}} [options] the folder of the built page (default: the e2e build)
 */
export async function startHarness({ dist = process.env.VESKA_E2E_DIST || E2E_DIST } = {}) {
  const root = resolve(dist);
  if (!existsSync(resolve(root, "index.html"))) {
    throw new Error(`no built page in ${root}: run "npm run test:e2e" (it builds first)`);
  }
  const server = await startPageServer(root);
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
  const sessions = new Set();

  return {
    server,
    browser,
    origin: server.origin,
    /**
     * A fresh browser context with its own fake host, and one page opened at `path`.
     * @param {{path?: string, host?: object, waitUntil?: "load"|"domcontentloaded"|"networkidle",
     *   viewport?: {width: number, height: number}, reducedMotion?: "reduce"|"no-preference"}} [options]
     *   host: members replacing the fake host's default state; the control plane is
     *   the page server's `/__fake/control` unless it names `controlPlaneUrl`;
     *   viewport and reducedMotion: the page's size and motion setting (the browser's defaults when absent)
     */
    async newSession({ path = "/", host: state = {}, waitUntil = "load", viewport, reducedMotion } = {}) {
      server.reset();
      const host = new MemoryHost({
        state: { controlPlaneUrl: `${server.origin}/__fake/control`, ...state },
        deliver,
      });
      const context = await browser.newContext({ baseURL: server.origin });
      await context.exposeBinding("__veskaHost", ({ page }, message) => answer(host, message, page));
      await context.addInitScript(installFakeShell);
      const page = await context.newPage();
      const pageErrors = [];
      page.on("pageerror", (error) => pageErrors.push(error));
      if (viewport) await page.setViewportSize(viewport);
      if (reducedMotion) await page.emulateMedia({ reducedMotion });
      const session = { context, page, host, server, pageErrors, close: () => context.close() };
      sessions.add(session);
      if (path !== null) await page.goto(path, { waitUntil });
      return session;
    },
    async close() {
      for (const s of sessions) await s.context.close().catch(ignoreFailure("a browser context already gone needs no closing"));
      await browser.close();
      await server.close();
    },
  };
}
