// The bar above the chat or the settings: the agent picker and the way between
// the two screens.
import { AgentPicker } from "../palette";
import { useRoot } from "./RootProvider";

export function AppHeader() {
  const { records, screens } = useRoot();
  return (
    <header className="vk-app-header" data-veska-drag-region="">
      <div className="vk-app-header-space" data-veska-drag-region="" />
      <AgentPicker agents={records.agents} onSelect={records.setActiveAgent} onManage={() => screens.openSettings("assistant")} />
      <button
        type="button"
        className="vk-app-settings-button vk-transition"
        onClick={() => (screens.settingsOpen ? screens.closeSettings() : screens.openSettings(screens.section))}
      >
        {screens.settingsOpen ? "Back to chat" : "Settings"}
      </button>
    </header>
  );
}
