import { useId } from "react";

export function SliderRow({
  label,
  help,
  value,
  min,
  max,
  step,
  format,
  onChange,
}: {
  label: string;
  help?: string;
  value: number;
  min: number;
  max: number;
  step: number;
  format: (value: number) => string;
  onChange: (value: number) => void;
}) {
  const id = useId();
  return (
    <div className="vk-slider-row">
      <div className="vk-slider-head">
        <label className="vk-row-label" htmlFor={id}>
          {label}
        </label>
        <span className="vk-slider-value">{format(value)}</span>
      </div>
      {help != null && <p className="vk-slider-help">{help}</p>}
      <input
        id={id}
        type="range"
        className="vk-slider"
        min={min}
        max={max}
        step={step}
        value={value}
        onChange={(e) => onChange(Number(e.currentTarget.value))}
      />
    </div>
  );
}
