// An in-memory host for the tools: memory text, schedules and connector calls.
import type { Schedule } from "../domain";
import type { ToolHost } from "../assistant/tools";

export class FakeToolHost implements ToolHost {
  memory = "";
  schedules: Schedule[] = [];
  mcpCalls: { server: string; name: string; args: unknown }[] = [];
  mcpReply: (server: string, name: string) => string | Promise<string> = () => "ok";
  /** The ids of the calls stopped through `mcpCancelCall`. */
  mcpCancelled: string[] = [];
  /** Commands that reject, with the host's plain-string error. */
  failing = new Map<string, string>();

  private check(cmd: string) {
    const error = this.failing.get(cmd);
    if (error !== undefined) throw error;
  }

  memoryRead = async () => (this.check("memory_read"), this.memory);
  memoryWrite = async (content: string) => {
    this.check("memory_write");
    this.memory = content;
  };
  schedulesList = async () => (this.check("schedules_list"), [...this.schedules]);
  schedulesAdd = async (schedule: Schedule) => {
    this.check("schedules_add");
    this.schedules.push(schedule);
  };
  schedulesRemove = async (id: string) => {
    this.check("schedules_remove");
    this.schedules = this.schedules.filter((s) => s.id !== id);
  };
  mcpCallTool = async (server: string, name: string, args: unknown) => {
    this.check("mcp_call_tool");
    this.mcpCalls.push({ server, name, args });
    return this.mcpReply(server, name);
  };
  mcpCancelCall = async (callId: string) => {
    this.check("mcp_cancel_call");
    this.mcpCancelled.push(callId);
  };
}
