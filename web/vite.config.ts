import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The built page is embedded into the host executable from ../dist.
export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: "../dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
  },
  server: { port: 1420, strictPort: true },
});
