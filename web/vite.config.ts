import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { buildDefines } from "./src/config/buildDefines.ts";

// The built page is embedded into the host executable from ../dist. The "e2e" mode
// makes the browser tests' build instead: outside services point at the server that
// serves the page, and the output stays out of ../dist.
export default defineConfig(({ mode }) => ({
  plugins: [react()],
  base: "/",
  define: buildDefines(mode),
  build: {
    outDir: mode === "e2e" ? "e2e/.dist" : "../dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    // The browser tests' build also carries the harness's own check pages.
    rollupOptions:
      mode === "e2e" ? { input: { index: "index.html", bridge: "e2e/pages/bridge.html", screens: "e2e/pages/screens.html" } } : undefined,
  },
  server: { port: 1420, strictPort: true },
}));
