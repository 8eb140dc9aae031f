// Runs in the page before any of its scripts (installed with addInitScript): a fake
// of the shell's transport with the real one's shape. Commands and event plumbing
// go to the Node-side fake host through the exposed binding `__veskaHost`, which
// answers with the same envelope as the shell, {ok, value} or {ok: false, error}.
export function installFakeShell() {
  if (window.top !== window) return;
  const callbacks = new Map();
  // "event\0eventId" -> callback id, so unregisterListener can drop the callback.
  const listeners = new Map();
  let nextCallback = 1;
  const key = (event, eventId) => `${event}\u0000${eventId}`;

  async function invoke(cmd, args) {
    const reply = await window.__veskaHost({ op: "invoke", cmd, args: args === undefined ? null : args });
    if (!reply || !reply.ok) throw reply ? reply.error : "no reply from the fake host";
    if (cmd === "plugin:event|listen") listeners.set(key(args.event, reply.value), args.handler);
    return reply.value;
  }

  window.__VESKA_SHELL__ = {
    invoke,
    transformCallback(fn, once = false) {
      const id = nextCallback++;
      callbacks.set(id, { fn, once });
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
  };

  window.__VESKA_EVENTS__ = {
    unregisterListener(event, eventId) {
      const id = listeners.get(key(event, eventId));
      listeners.delete(key(event, eventId));
      // Dropped here at once, so nothing is delivered after this call returns.
      if (id !== undefined) callbacks.delete(id);
      void window.__veskaHost({ op: "unregisterListener", event, eventId });
    },
  };

  Object.defineProperty(window, "__veskaFakeShell", {
    value: {
      /** Called by the host to deliver one event to one listener's callback. */
      deliver(callbackId, message) {
        const cb = callbacks.get(callbackId);
        if (!cb) return false;
        if (cb.once) callbacks.delete(callbackId);
        cb.fn(message);
        return true;
      },
    },
  });
}
