// Runs the browser tests: builds the page in its test mode, then runs every
// e2e/**/*.e2e.mjs with node's test runner and prints a closing verdict.
// VESKA_E2E_NO_BUILD=1 reuses the last build.
import { spawnSync } from "node:child_process";
import { readdirSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const web = resolve(here, "..");

if (!process.env.VESKA_E2E_NO_BUILD) {
  const build = spawnSync(process.execPath, [join(web, "node_modules/vite/bin/vite.js"), "build", "--mode", "e2e", "--logLevel", "warn"], {
    cwd: web,
    stdio: "inherit",
  });
  if (build.status !== 0) {
    console.error("e2e: FAILED (the test build of the page failed)");
    process.exit(1);
  }
}

const files = readdirSync(here, { recursive: true })
  .map(String)
  .filter((f) => f.endsWith(".e2e.mjs") && !f.split(/[\\/]/).some((part) => part.startsWith(".") || part === "node_modules"))
  .map((f) => join(here, f))
  .sort();
if (files.length === 0) {
  console.error("e2e: FAILED (no *.e2e.mjs files found)");
  process.exit(1);
}

const filter = process.argv.slice(2);
const chosen = filter.length ? files.filter((f) => filter.some((x) => f.includes(x))) : files;
console.log(`e2e: running ${chosen.map((f) => relative(web, f)).join(", ")}`);
const run = spawnSync(
  process.execPath,
  ["--test", "--test-reporter=spec", "--test-concurrency=1", ...chosen],
  { cwd: web, stdio: "inherit" },
);
const ok = run.status === 0;
console.log(ok ? "e2e: PASSED" : `e2e: FAILED (exit ${run.status ?? run.signal})`);
process.exit(ok ? 0 : 1);
