import { readdirSync } from "node:fs";
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import { buildDefines } from "./src/config/buildDefines.ts";
import { contentSecurityPolicy } from "./src/config/contentSecurityPolicy.ts";

// The built page is embedded into the host executable from ../dist. The "e2e" mode
// makes the browser tests' build instead: outside services point at the server that
// serves the page, and the output stays out of ../dist.
export default defineConfig(({ mode }) => ({
  plugins: [react(), securityPolicy()],
  base: "/",
  define: buildDefines(mode, process.platform),
  build: {
    outDir: mode === "e2e" ? "e2e/.dist" : "../dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    // The page is read from the executable on this computer, never over a
    // network, so one script of about half a megabyte costs nothing at load;
    // the limit sits a little above what ships, to flag a sudden growth.
    chunkSizeWarningLimit: 640,
    // The browser tests' build also carries every check page of e2e/pages.
    rollupOptions: mode === "e2e" ? { input: e2eInputs() } : undefined,
  },
  server: { port: 1420, strictPort: true },
}));

function e2eInputs(): Record<string, string> {
  const pages = readdirSync(new URL("./e2e/pages", import.meta.url)).filter((f) => f.endsWith(".html"));
  return {
    index: "index.html",
    ...Object.fromEntries(pages.map((f) => [f.slice(0, -".html".length), `e2e/pages/${f}`])),
  };
}

/** Puts the page's Content-Security-Policy first into every HTML page, before anything it loads. */
function securityPolicy(): Plugin {
  let devServer = false;
  return {
    name: "veska-content-security-policy",
    configResolved(config) {
      devServer = config.command === "serve";
    },
    transformIndexHtml: () => [
      {
        tag: "meta",
        attrs: { "http-equiv": "Content-Security-Policy", content: contentSecurityPolicy({ devServer }) },
        injectTo: "head-prepend",
      },
    ],
  };
}
