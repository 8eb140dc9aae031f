// Whether the settings screen replaces the chat, and at which section it opens.
import { useCallback, useState } from "react";
import type { SettingsSectionId } from "../settings";

export function useSettingsScreen() {
  const [open, setOpen] = useState(false);
  // The section last asked for, not the one last viewed inside the screen.
  const [section, setSection] = useState<SettingsSectionId>("assistant");
  // Raised by every request, so asking again for the shown section still moves there.
  const [sectionRequest, setSectionRequest] = useState(0);

  const openSettings = useCallback((id: SettingsSectionId) => {
    setSection(id);
    setSectionRequest((n) => n + 1);
    setOpen(true);
  }, []);
  const closeSettings = useCallback(() => setOpen(false), []);

  return { open, section, sectionRequest, openSettings, closeSettings };
}
