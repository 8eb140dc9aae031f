// Base URLs of the outside services the page talks to. Paths are appended by
// their clients. A test build (vite build --mode e2e) swaps them at build time;
// nothing at run time can change them.

export interface Endpoints {
  anthropic: string;
  openai: string;
  telegram: string;
}

export type EndpointName = keyof Endpoints;

export const defaultEndpoints: Readonly<Endpoints> = Object.freeze({
  anthropic: "https://api.anthropic.com",
  openai: "https://api.openai.com",
  telegram: "https://api.telegram.org",
});

/**
 * Applies a test build's replacements. A replacement that starts with "/" is taken
 * relative to the page's own origin, so a test build can point every service at the
 * server that serves the page without knowing its port when it is built.
 */
export function resolveEndpoints(
  overrides: Readonly<Partial<Record<EndpointName, string>>> | null,
  origin: string,
): Readonly<Endpoints> {
  if (!overrides) return defaultEndpoints;
  const out: Endpoints = { ...defaultEndpoints };
  for (const name of Object.keys(defaultEndpoints) as EndpointName[]) {
    const value = overrides[name];
    if (typeof value !== "string" || value === "") continue;
    out[name] = (value.startsWith("/") ? origin + value : value).replace(/\/+$/, "");
  }
  return Object.freeze(out);
}

function pageOrigin(): string {
  return typeof location === "undefined" ? "" : location.origin;
}

export const endpoints: Readonly<Endpoints> = resolveEndpoints(
  __VESKA_ENDPOINT_OVERRIDES__,
  pageOrigin(),
);
