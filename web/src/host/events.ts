import type { HostRecords } from "../domain";
import type { ShellEvent, ShellTransport } from "./transport";

export type Unsubscribe = () => Promise<void>;

/** The host's events, each with the name of the record its payload is (null: none). */
export const HOST_EVENTS = {
  "engine-status": "EngineStatus",
  "mcp-changed": null,
  "schedule-due": "Schedule",
} as const satisfies Record<string, keyof HostRecords | null>;

export type HostEventName = keyof typeof HOST_EVENTS;

export type HostEventPayload<E extends HostEventName> = (typeof HOST_EVENTS)[E] extends keyof HostRecords
  ? HostRecords[(typeof HOST_EVENTS)[E]]
  : null;

/** Subscribes `handler` to the payloads of one of the host's events (see listen). */
export function listenFor<E extends HostEventName>(
  transport: ShellTransport,
  event: E,
  handler: (payload: HostEventPayload<E>) => void,
): Promise<Unsubscribe> {
  return listen(transport, event, (e) => handler(e.payload as HostEventPayload<E>));
}

/**
 * Subscribes `handler` to a host event from any source. The returned operation
 * first drops the page-side registration, then tells the shell to stop listening;
 * calling it again does nothing.
 */
export async function listen(
  transport: ShellTransport,
  event: string,
  handler: (event: ShellEvent) => void,
): Promise<Unsubscribe> {
  const { shell } = transport;
  const callbackId = shell.transformCallback((value) => handler(value as ShellEvent), false);
  let eventId: number;
  try {
    eventId = (await shell.invoke("plugin:event|listen", {
      event,
      target: { kind: "Any" },
      handler: callbackId,
    })) as number;
  } catch (error) {
    // Never registered with the shell: drop the callback so it does not linger.
    shell.unregisterCallback(callbackId);
    throw error;
  }
  let done = false;
  return async () => {
    if (done) return;
    done = true;
    transport.events.unregisterListener(event, eventId);
    await transport.shell.invoke("plugin:event|unlisten", { event, eventId });
  };
}
