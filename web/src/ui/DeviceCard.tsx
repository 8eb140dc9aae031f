export interface DeviceCardProps {
  initials: string;
  name: string;
  role: string;
}

export function DeviceCard({ initials, name, role }: DeviceCardProps) {
  return (
    <div className="vk-device">
      <div className="vk-device-badge">{initials}</div>
      <div className="vk-device-text">
        <div className="vk-device-name vk-truncate">{name}</div>
        <div className="vk-device-role vk-truncate">{role}</div>
      </div>
    </div>
  );
}
