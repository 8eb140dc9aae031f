import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import { buildDefines } from "./src/config/buildDefines.ts";

export default defineConfig({
  plugins: [react()],
  define: buildDefines("test", process.platform),
  test: {
    environment: "happy-dom",
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
  },
});
