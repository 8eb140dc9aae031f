// Values fixed by the build (see vite.config.ts).

/** Base-URL replacements of a test build; null in every other build. */
declare const __VESKA_ENDPOINT_OVERRIDES__: Readonly<
  Partial<Record<"anthropic" | "openai" | "telegram", string>>
> | null;

/** The platform the page was built for, as Node names it: "linux", "darwin", "win32". */
declare const __VESKA_PLATFORM__: string;
