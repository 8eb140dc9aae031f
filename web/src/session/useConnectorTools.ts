// The tools of the connectors: read at start and again on every "mcp-changed".
// Nothing shows them; a send reads them as they are at that moment.
import { useCallback, useEffect, useRef, type RefObject } from "react";
import type { McpToolInfo } from "../domain";
import { useHostEvent, type HostCommands } from "../host";
import { ignoreFailure } from "../base";

export function useConnectorTools(host: Pick<HostCommands, "mcpListTools" | "onMcpChanged">): RefObject<McpToolInfo[]> {
  const tools = useRef<McpToolInfo[]>([]);
  const read = useCallback(() => {
    host.mcpListTools().then((next) => {
      tools.current = next;
    }, ignoreFailure("a failed read keeps the tools read before"));
  }, [host]);
  useEffect(() => {
    read();
  }, [read]);
  useHostEvent(host.onMcpChanged, read);
  return tools;
}
