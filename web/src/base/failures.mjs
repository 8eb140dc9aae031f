// A failure the page lets go on purpose says so, with the reason, through
// `ignoreFailure` or `fallBackTo`; the architecture test refuses a rejection
// handler that does nothing or only returns a constant, and an empty catch
// block, so every failure let go can be found by these names. Plain JavaScript
// so the browser tests' harness shares it; the types are in failures.d.mts.

/**
 * The rejection handler for a failure that is deliberately ignored:
 * `promise.catch(ignoreFailure("why nothing is lost"))`. In a catch block:
 * `ignoreFailure("why")(failure)`.
 */
export function ignoreFailure(reason) {
  void reason; // For the reader and for a search.
  return () => undefined;
}

/**
 * The rejection handler that puts `fallback` in the failed value's place:
 * `await read().catch(fallBackTo("", "why the fallback is as good"))`.
 */
export function fallBackTo(fallback, reason) {
  void reason; // For the reader and for a search.
  return () => fallback;
}
