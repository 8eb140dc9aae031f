// The command palette: whether it is shown, its shortcut, and its commands over
// the page's current agents and contribution settings.
import { useCallback, useMemo, useState } from "react";
import type { AgentsFile, ContributionSettings } from "../domain";
import type { HostCommands } from "../host";
import { settingsSections, type SettingsSectionId } from "../settings";
import { paletteCommands, type PaletteOperations } from "./paletteCommands";
import { usePaletteShortcut } from "./usePaletteShortcut";
import { ignoreFailure } from "../base";

export interface PaletteInputs extends Omit<PaletteOperations<SettingsSectionId>, "clearMemory"> {
  host: Pick<HostCommands, "memoryWrite">;
  agents: AgentsFile;
  settings: ContributionSettings | null;
}

export function usePalette({
  host,
  agents,
  settings,
  closeSettings,
  startNew,
  setActiveAgent,
  openSettings,
  toggleSharingPaused,
}: PaletteInputs) {
  const [open, setOpen] = useState(false);
  usePaletteShortcut(() => setOpen((shown) => !shown));

  const clearMemory = useCallback(() => {
    host.memoryWrite("").catch(ignoreFailure("not shown yet: a refused clear leaves the memory as it was"));
  }, [host]);

  const commands = useMemo(
    () =>
      paletteCommands(agents, settings, settingsSections, {
        closeSettings,
        startNew,
        setActiveAgent,
        openSettings,
        toggleSharingPaused,
        clearMemory,
      }),
    [agents, settings, closeSettings, startNew, setActiveAgent, openSettings, toggleSharingPaused, clearMemory],
  );

  const show = useCallback(() => setOpen(true), []);
  const close = useCallback(() => setOpen(false), []);
  return { open, show, close, commands };
}
