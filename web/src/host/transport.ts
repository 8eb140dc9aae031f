// The shell's page-side transport, injected before the page loads into the top
// frame only. The host answers each call with its envelope as JSON text, which the
// shim parses once, so results keep the order of members the host wrote.

/** `window.__VESKA_SHELL__`. */
export interface VeskaShell {
  /** Resolves with the JSON result; rejects with the host's error value unchanged. */
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Registers a page callback (lasting unless `once`) and returns its id. */
  transformCallback(fn: (value: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
}

/** `window.__VESKA_EVENTS__`. */
export interface VeskaEventInternals {
  /** Removes the page-side registration of a listener. */
  unregisterListener(event: string, eventId: number): void;
}

declare global {
  interface Window {
    __VESKA_SHELL__: VeskaShell;
    __VESKA_EVENTS__: VeskaEventInternals;
  }
}

/** What the page's host modules need of the shell. */
export interface ShellTransport {
  shell: VeskaShell;
  events: VeskaEventInternals;
}

/** What the shell hands an event listener's callback. */
export interface ShellEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

/**
 * The window's transport, which only the page's services use (unit tests
 * answer through a fake shell instead). Looked up on every use rather than once,
 * so loading the host modules never touches the window's globals: the unit
 * tests load them without any shell.
 */
export const windowTransport: ShellTransport = {
  get shell() {
    const shell = window.__VESKA_SHELL__;
    if (!shell) throw new Error("the Veska shell is not available");
    return shell;
  },
  get events() {
    const events = window.__VESKA_EVENTS__;
    if (!events) throw new Error("the Veska shell is not available");
    return events;
  },
};
