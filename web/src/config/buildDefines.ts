// Build-time constants of the page. Only the browser tests' build ("e2e" mode)
// replaces the outside services' base URLs; every other build keeps the defaults.

export const e2eEndpointOverrides = {
  anthropic: "/__fake/anthropic",
  openai: "/__fake/openai",
  telegram: "/__fake/telegram",
};

export function buildDefines(mode: string): Record<string, string> {
  return {
    __VESKA_ENDPOINT_OVERRIDES__: mode === "e2e" ? JSON.stringify(e2eEndpointOverrides) : "null",
  };
}
