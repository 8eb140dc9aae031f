// An in-memory stand-in for the shell's transport, for tests: records every call in
// order, answers commands from handlers, and delivers events like the shell does.
import type { ShellTransport, VeskaEventInternals, VeskaShell } from "../host";
import { HOST_COMMANDS, QUIET_SHELL_OPERATIONS, refusalOf, type MemoryHost } from "./memoryHost.mjs";

export type ShellOp =
  | { op: "invoke"; cmd: string; args: Record<string, unknown> | undefined }
  | { op: "transformCallback"; id: number; once: boolean }
  | { op: "unregisterCallback"; id: number }
  | { op: "unregisterListener"; event: string; eventId: number };

type Handler = (args: Record<string, unknown>) => unknown;

interface Listener {
  event: string;
  eventId: number;
  callbackId: number;
}

export class FakeShell implements ShellTransport {
  /** Every operation the page made, in order. */
  readonly ops: ShellOp[] = [];
  private readonly handlers = new Map<string, Handler>();
  private readonly callbacks = new Map<number, { fn: (value: unknown) => void; once: boolean }>();
  private listeners: Listener[] = [];
  private nextId = 1;

  readonly shell: VeskaShell = {
    invoke: (cmd, args) => {
      this.ops.push({ op: "invoke", cmd, args });
      return this.answer(cmd, args ?? {});
    },
    transformCallback: (fn, once = false) => {
      const id = this.nextId++;
      this.callbacks.set(id, { fn, once });
      this.ops.push({ op: "transformCallback", id, once });
      return id;
    },
    unregisterCallback: (id) => {
      this.ops.push({ op: "unregisterCallback", id });
      this.callbacks.delete(id);
    },
  };

  readonly events: VeskaEventInternals = {
    unregisterListener: (event, eventId) => {
      this.ops.push({ op: "unregisterListener", event, eventId });
      const gone = this.listeners.find((l) => l.event === event && l.eventId === eventId);
      if (gone) this.callbacks.delete(gone.callbackId);
      this.listeners = this.listeners.filter((l) => l !== gone);
    },
  };

  /**
   * Answers `cmd` with the handler's value (a thrown value becomes the rejection).
   * A handler for "plugin:event|listen" replaces the built-in listener registry.
   */
  on(cmd: string, handler: Handler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  /** Answers every host command from `host`'s stores (event plumbing stays here). */
  answerFrom(host: MemoryHost): this {
    for (const cmd of HOST_COMMANDS) this.on(cmd, (args) => host.invoke(cmd, args));
    return this;
  }

  /** Makes `cmd` reject with `error`, as the host does with its error text. */
  reject(cmd: string, error: unknown): this {
    return this.on(cmd, () => {
      throw error;
    });
  }

  /** The commands invoked so far, without the event plumbing. */
  commands(): { cmd: string; args: Record<string, unknown> | undefined }[] {
    return this.ops.flatMap((o) =>
      o.op === "invoke" && !o.cmd.startsWith("plugin:") ? [{ cmd: o.cmd, args: o.args }] : [],
    );
  }

  /** Delivers an event to every listener of it, as the shell does. */
  emit(event: string, payload: unknown = null): void {
    for (const l of this.listeners.filter((x) => x.event === event)) {
      const cb = this.callbacks.get(l.callbackId);
      if (!cb) continue;
      if (cb.once) this.callbacks.delete(l.callbackId);
      cb.fn({ event, id: l.eventId, payload });
    }
  }

  listenerCount(event: string): number {
    return this.listeners.filter((l) => l.event === event).length;
  }

  private async answer(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    const handler = this.handlers.get(cmd);
    if (handler) return handler(args);
    if (cmd === "plugin:event|listen") {
      const eventId = this.nextId++;
      this.listeners.push({
        event: args.event as string,
        eventId,
        callbackId: args.handler as number,
      });
      return eventId;
    }
    if (QUIET_SHELL_OPERATIONS.includes(cmd)) return null;
    // Anything else is refused with the host's own text, so a test that leaves
    // out a handler, or a misspelt command, fails instead of reading null.
    throw refusalOf(cmd);
  }
}
