// A failure the page lets go on purpose says so, with the reason, through
// `ignoreFailure`; the architecture test refuses a do-nothing rejection handler
// and an empty catch block, so every failure let go can be found by this name.

/**
 * The rejection handler for a failure that is deliberately ignored:
 * `promise.catch(ignoreFailure("why nothing is lost"))`. In a catch block:
 * `ignoreFailure("why")(failure)`.
 */
export function ignoreFailure(reason: string): (failure: unknown) => undefined {
  void reason; // For the reader and for a search.
  return () => undefined;
}
