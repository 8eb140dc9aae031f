import type { ShellEvent, ShellTransport } from "./transport";

export type Unsubscribe = () => Promise<void>;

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
