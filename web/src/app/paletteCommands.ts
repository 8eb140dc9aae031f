// The palette's command list, built from the agents, the contribution settings
// and the root's operations.
import type { AgentsFile, ContributionSettings } from "../domain";
import type { PaletteCommand } from "../palette";

export interface PaletteSection<Id extends string = string> {
  id: Id;
  label: string;
}

export interface PaletteOperations<Id extends string = string> {
  closeSettings(): void;
  startNew(): void;
  setActiveAgent(id: string | null): void;
  openSettings(section: Id): void;
  toggleSharingPaused(): void;
  clearMemory(): void;
}

export function paletteCommands<Id extends string>(
  agents: AgentsFile,
  settings: ContributionSettings | null,
  sections: readonly PaletteSection<Id>[],
  ops: PaletteOperations<Id>,
): PaletteCommand[] {
  const switchTo = (id: string | null) => () => {
    ops.closeSettings();
    ops.setActiveAgent(id);
  };
  const commands: PaletteCommand[] = [
    {
      id: "new-chat",
      label: "New chat",
      group: "Chat",
      run: () => {
        ops.closeSettings();
        ops.startNew();
      },
    },
    { id: "agent-default", label: "Switch to Veska (default)", group: "Agent", run: switchTo(null) },
    ...agents.agents.map((agent) => ({
      id: `agent-${agent.id}`,
      label: `Switch to ${agent.name}`,
      group: "Agent",
      run: switchTo(agent.id),
    })),
    ...sections.map((section) => ({
      id: `settings-${section.id}`,
      label: `Open ${section.label} settings`,
      group: "Settings",
      run: () => ops.openSettings(section.id),
    })),
  ];
  if (settings) {
    commands.push({
      id: "sharing-toggle",
      label: settings.paused ? "Resume sharing" : "Pause sharing",
      group: "Sharing",
      run: ops.toggleSharingPaused,
    });
  }
  commands.push({ id: "memory-clear", label: "Clear memory", group: "Memory", run: ops.clearMemory });
  return commands;
}
