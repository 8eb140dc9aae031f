import { useId } from "react";

/** An on/off switch with its label; `compact` puts the label right beside it. */
export function SwitchRow({
  label,
  help,
  value,
  onChange,
  compact = false,
}: {
  label: string;
  help?: string;
  value: boolean;
  onChange: (value: boolean) => void;
  compact?: boolean;
}) {
  const id = useId();
  const control = (
    <button
      id={id}
      type="button"
      role="switch"
      aria-checked={value}
      className={value ? "vk-switch is-on" : "vk-switch"}
      onClick={() => onChange(!value)}
    >
      <span className="vk-switch-knob" />
    </button>
  );
  if (compact) {
    return (
      <label className="vk-switch-compact" htmlFor={id}>
        <span>{label}</span>
        {control}
      </label>
    );
  }
  return (
    <label className="vk-switch-row vk-transition" htmlFor={id}>
      <span className="vk-row-text">
        <span className="vk-row-label">{label}</span>
        {help != null && <span className="vk-switch-help">{help}</span>}
      </span>
      {control}
    </label>
  );
}
