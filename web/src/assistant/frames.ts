// When streamed pieces reach the screen: together, once per drawn frame.

/** Runs `apply` once, before the next frame is drawn; the result cancels it. */
export type FrameScheduler = (apply: () => void) => () => void;

/** How long a page that draws no frames (hidden, minimised) holds pieces back. */
export const HIDDEN_PAGE_DELAY_MS = 100;

/**
 * The page's animation frames. A hidden page is given none, so a timer stands
 * in for them there; whichever comes first applies.
 */
export const animationFrame: FrameScheduler = (apply) => {
  let pending = true;
  const frame = typeof requestAnimationFrame === "function" ? requestAnimationFrame(run) : undefined;
  const timer = setTimeout(run, frame === undefined ? 16 : HIDDEN_PAGE_DELAY_MS);
  function cancel() {
    pending = false;
    if (frame !== undefined) cancelAnimationFrame(frame);
    clearTimeout(timer);
  }
  function run() {
    if (!pending) return;
    cancel();
    apply();
  }
  return cancel;
};
