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
      className={value ? "vk-set-switch is-on" : "vk-set-switch"}
      onClick={() => onChange(!value)}
    >
      <span className="vk-set-switch-knob" />
    </button>
  );
  if (compact) {
    return (
      <label className="vk-set-switch-compact" htmlFor={id}>
        <span>{label}</span>
        {control}
      </label>
    );
  }
  return (
    <label className="vk-set-switch-row vk-transition" htmlFor={id}>
      <span className="vk-set-row-text">
        <span className="vk-set-row-label">{label}</span>
        {help != null && <span className="vk-set-switch-help">{help}</span>}
      </span>
      {control}
    </label>
  );
}
