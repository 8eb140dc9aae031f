import { describe, expect, it } from "vitest";
import { contentSecurityPolicy } from "./contentSecurityPolicy";

function parsed(policy: string): Map<string, string[]> {
  return new Map(policy.split(";").map((d) => d.trim().split(/\s+/)).map(([name, ...sources]) => [name, sources]));
}

describe("contentSecurityPolicy", () => {
  const policy = parsed(contentSecurityPolicy({ devServer: false }));

  it.each(["img-src", "media-src", "font-src", "frame-src", "object-src", "default-src"])(
    "lets %s load only from the page itself",
    (directive) => {
      for (const source of policy.get(directive)!) expect(["'self'", "'none'", "data:"]).toContain(source);
    },
  );

  it("keeps requests to the services open, and runs no inline or evaluated script", () => {
    expect(policy.get("connect-src")).toEqual(expect.arrayContaining(["http:", "https:", "ws:", "wss:"]));
    expect(policy.get("script-src")).toEqual(["'self'"]);
  });

  it("lets only the development server's page run its inline start-up script", () => {
    const dev = parsed(contentSecurityPolicy({ devServer: true }));
    expect(dev.get("script-src")).toEqual(["'self'", "'unsafe-inline'"]);
    expect(dev.get("img-src")).toEqual(policy.get("img-src"));
  });
});
