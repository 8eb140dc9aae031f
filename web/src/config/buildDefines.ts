// Build-time constants of the page. Only the browser tests' build ("e2e" mode)
// replaces the outside services' base URLs; every other build keeps the defaults.
// The page is built for the host it is embedded in, so the build machine's
// platform (Node's `process.platform`) is the platform the page runs on.

export const e2eEndpointOverrides = {
  anthropic: "/__fake/anthropic",
  openai: "/__fake/openai",
  telegram: "/__fake/telegram",
};

export function buildDefines(mode: string, platform: string): Record<string, string> {
  return {
    __VESKA_ENDPOINT_OVERRIDES__: mode === "e2e" ? JSON.stringify(e2eEndpointOverrides) : "null",
    __VESKA_PLATFORM__: JSON.stringify(platform),
  };
}
