import { useEffect, useState, type ReactNode } from "react";
import { machine } from "../config";
import type { DeviceInfo } from "../domain";
import { DeviceCard, Icon, NavItem, SidebarShell } from "../ui";
import { AccountsSection } from "./AccountsSection";
import { AssistantSection } from "./AssistantSection";
import { ChannelsSection } from "./ChannelsSection";
import { MemorySection } from "./MemorySection";
import { OrgSection } from "./OrgSection";
import { settingsSections, type SettingsSectionId } from "./sections";
import { useSettingsServices } from "../services";
import { SharingSection } from "./SharingSection";
import { ToolsSection } from "./ToolsSection";
import { useSettingsData, type SharedSettingsRecords } from "./useSettingsData";
import { useTelegramConfig } from "./useTelegramConfig";
import "./settings.css";

export interface SettingsScreenProps {
  /** The section to show; "assistant" when not given. */
  initialSection?: SettingsSectionId;
  /** Raised by the root on every request to open a section, even the one shown. */
  sectionRequest?: number;
  /** The contribution settings and eligibility of the page, shown and changed here. */
  shared?: SharedSettingsRecords;
  /** Hears of each agent whose deletion was saved (its conversations need a new owner). */
  onAgentDeleted?: (id: string) => void;
}

function DeviceFooter({ device }: { device: DeviceInfo }) {
  // A device without an id of its own is named in words, not by the host's stand-in id.
  if (!device.registered) return <DeviceCard initials="–" name="This device" role="not registered" />;
  return (
    <DeviceCard
      initials={device.deviceId.slice(0, 2).toUpperCase()}
      name={`Device ${device.deviceId.slice(0, 8)}`}
      role="registered with the network"
    />
  );
}

export function SettingsScreen({ initialSection, sectionRequest = 0, shared, onAgentDeleted }: SettingsScreenProps) {
  const services = useSettingsServices();
  const data = useSettingsData(services, shared);
  const telegram = useTelegramConfig(services);
  const [current, setCurrent] = useState<SettingsSectionId>(initialSection ?? "assistant");

  useEffect(() => {
    if (initialSection) setCurrent(initialSection);
    // Only a new request moves the screen; a re-render with the same one does not.
  }, [sectionRequest]);

  const device = data.device.value;
  let content: ReactNode = null;
  // Nothing is shown until the contribution settings have been read.
  if (data.settings.value !== null) {
    switch (current) {
      case "assistant":
        content = <AssistantSection services={services} data={data} onAgentDeleted={onAgentDeleted} />;
        break;
      case "accounts":
        content = <AccountsSection services={services} data={data} />;
        break;
      case "tools":
        content = <ToolsSection services={services} data={data} />;
        break;
      case "channels":
        content = <ChannelsSection services={services} telegram={telegram} />;
        break;
      case "memory":
        content = <MemorySection services={services} data={data} />;
        break;
      case "sharing":
        content = <SharingSection services={services} data={data} />;
        break;
      case "org":
        content = <OrgSection services={services} data={data} />;
        break;
    }
  }

  return (
    <div className="vk-settings">
      <SidebarShell
        brand={<span className="vk-settings-brand">Settings</span>}
        context={`Veska for ${machine.platformName}`}
        footer={device ? <DeviceFooter device={device} /> : undefined}
      >
        {settingsSections.map((section) => (
          <NavItem
            key={section.id}
            icon={<Icon name={section.icon} />}
            label={section.label}
            active={section.id === current}
            onClick={() => setCurrent(section.id)}
          />
        ))}
      </SidebarShell>
      <div className="vk-settings-scroll">
        <div className="vk-settings-content">
          {data.settings.value !== null && (
            <select
              className="vk-settings-select"
              aria-label="Settings section"
              value={current}
              onChange={(e) => setCurrent(e.currentTarget.value as SettingsSectionId)}
            >
              {settingsSections.map((section) => (
                <option key={section.id} value={section.id}>
                  {section.label}
                </option>
              ))}
            </select>
          )}
          {content}
        </div>
      </div>
    </div>
  );
}
