/*
 * Builds the script injected into the app page by splicing a per-page key into a fixed JavaScript
 * text. The script sends every command as JSON text carrying that key through WebKit's message
 * handler, and it resolves or rejects with the host's reply. It keeps the callback and listener
 * registries that events are delivered from, and it turns presses on drag regions into window
 * operations.
 */
#include "platform/shell_shim.h"

namespace veska::platform {

namespace {

constexpr std::string_view kShim = R"JS((() => {
  "use strict";
  if (window.top !== window || location.protocol !== "veska:" || location.host !== "localhost") return;
  if (window.__VESKA_SHELL__) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.veska;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const key = "@PAGE_KEY@";
  // Taken before the page's scripts run, so no page script can see the key go by.
  const { stringify, parse } = JSON;

  const callbacks = new Map();
  let nextCallbackId = 1;
  // event name -> Map(event id -> callback id)
  const listeners = new Map();

  function transformCallback(fn, once = false) {
    const id = nextCallbackId++;
    callbacks.set(id, once ? (value) => { callbacks.delete(id); return fn(value); } : fn);
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function invoke(cmd, args = {}) {
    // The message goes as JSON text too: the host reads it as such, without
    // building a structured copy of it first.
    // Written piece by piece, so no toJSON of the page's ever sees the key.
    let message;
    try {
      message = `{"cmd":${stringify(cmd) ?? "null"},"args":${stringify(args) ?? "null"},"key":"${key}"}`;
    } catch (error) {
      return Promise.reject(error && typeof error.message === "string" ? error.message : String(error));
    }
    return post(message).then(
      (text) => {
        // The host answers with the envelope as JSON text: parsed here, once,
        // its members keep the order the host wrote them in.
        let reply;
        try {
          reply = parse(text);
        } catch {
          throw "the host sent a reply that is not JSON";
        }
        if (reply && reply.ok === true) {
          if (cmd === "plugin:event|listen") {
            if (!listeners.has(args.event)) listeners.set(args.event, new Map());
            listeners.get(args.event).set(reply.value, args.handler);
          }
          return reply.value;
        }
        throw reply && "error" in reply ? reply.error : "no reply from the host";
      },
      (error) => {
        throw error && typeof error.message === "string" ? error.message : String(error);
      },
    );
  }

  function unregisterListener(event, eventId) {
    const forEvent = listeners.get(event);
    if (!forEvent) return;
    forEvent.delete(eventId);
    if (forEvent.size === 0) listeners.delete(event);
  }

  function deliver(event, payload) {
    const forEvent = listeners.get(event);
    if (!forEvent) return;
    for (const [id, callbackId] of Array.from(forEvent)) {
      const fn = callbacks.get(callbackId);
      if (!fn) continue;
      try {
        fn({ event, id, payload });
      } catch (error) {
        // One failing listener must not keep the event from the others.
        setTimeout(() => { throw error; });
      }
    }
  }

  const events = { unregisterListener };
  Object.defineProperty(events, "__deliver", { value: deliver });
  Object.defineProperty(window, "__VESKA_SHELL__", {
    value: Object.freeze({ invoke, transformCallback, unregisterCallback }),
  });
  Object.defineProperty(window, "__VESKA_EVENTS__", { value: Object.freeze(events) });

  // Pressing on a drag region moves the window; a double click toggles maximize.
  document.addEventListener("mousedown", (e) => {
    const target = e.target;
    if (e.button !== 0 || !(target instanceof Element) || !target.hasAttribute("data-veska-drag-region")) return;
    e.preventDefault();
    const op = e.detail === 2 ? "plugin:window|internal_toggle_maximize" : "plugin:window|start_dragging";
    // The window moves or it does not; the press has nothing to say either way.
    invoke(op).catch((failure) => console.debug("window drag:", failure));
  });
})();
)JS";

}  // namespace

std::string page_shim_script(std::string_view page_key) {
  // A fresh copy on each call; kShim itself is never changed.
  std::string script(kShim);
  constexpr std::string_view placeholder = "@PAGE_KEY@";
  // The placeholder occurs once, inside a JavaScript string literal, so a key of letters and
  // digits keeps that literal intact.
  script.replace(script.find(placeholder), placeholder.size(), page_key);
  return script;
}

}  // namespace veska::platform
