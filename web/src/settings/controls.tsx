// The controls every settings section is built from.
import { useId, type ButtonHTMLAttributes, type InputHTMLAttributes, type ReactNode } from "react";
import { useReveal } from "./useReveal";

export function SectionFrame({
  title,
  blurb,
  action,
  children,
}: {
  title: string;
  blurb?: ReactNode;
  action?: ReactNode;
  children?: ReactNode;
}) {
  return (
    <section className="vk-set-frame" aria-label={title}>
      <div className="vk-set-frame-head">
        <h2 className="vk-set-frame-title">{title}</h2>
        {action}
      </div>
      {blurb != null && <p className="vk-set-frame-blurb">{blurb}</p>}
      <div className="vk-set-frame-body">{children}</div>
    </section>
  );
}

export function Card({ children, className }: { children?: ReactNode; className?: string }) {
  return <div className={className ? `vk-set-card ${className}` : "vk-set-card"}>{children}</div>;
}

type ButtonProps = Omit<ButtonHTMLAttributes<HTMLButtonElement>, "type">;

export function SecondaryButton({ className, ...props }: ButtonProps) {
  return <button type="button" className={`vk-set-button-secondary vk-transition ${className ?? ""}`} {...props} />;
}

export function PrimaryButton({ className, ...props }: ButtonProps) {
  return <button type="button" className={`vk-set-button-primary vk-transition ${className ?? ""}`} {...props} />;
}

export function TextInput({ className, ...props }: InputHTMLAttributes<HTMLInputElement>) {
  return <input type="text" className={`vk-set-input vk-transition ${className ?? ""}`} {...props} />;
}

/** A hint; with `reveal` (a message that a click brings up) it is scrolled into view when it appears or changes. */
export function Hint({ children, className, reveal = false }: { children?: ReactNode; className?: string; reveal?: boolean }) {
  const ref = useReveal<HTMLParagraphElement>(children);
  return (
    <p ref={reveal ? ref : undefined} className={className ? `vk-set-hint ${className}` : "vk-set-hint"}>
      {children}
    </p>
  );
}

export function FieldLabel({ children, htmlFor }: { children?: ReactNode; htmlFor?: string }) {
  return (
    <label className="vk-set-field-label" htmlFor={htmlFor}>
      {children}
    </label>
  );
}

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
    <div className="vk-set-slider-row">
      <div className="vk-set-slider-head">
        <label className="vk-set-row-label" htmlFor={id}>
          {label}
        </label>
        <span className="vk-set-slider-value">{format(value)}</span>
      </div>
      {help != null && <p className="vk-set-slider-help">{help}</p>}
      <input
        id={id}
        type="range"
        className="vk-set-slider"
        min={min}
        max={max}
        step={step}
        value={value}
        onChange={(e) => onChange(Number(e.currentTarget.value))}
      />
    </div>
  );
}

export function SegmentedChoice<T extends string>({
  options,
  value,
  onChange,
  label,
}: {
  options: readonly { value: T; label: string }[];
  value: T;
  onChange: (value: T) => void;
  label?: string;
}) {
  return (
    <div className="vk-set-segmented" role="group" aria-label={label}>
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          aria-pressed={o.value === value}
          className={o.value === value ? "vk-set-segment is-chosen vk-transition" : "vk-set-segment vk-transition"}
          onClick={() => onChange(o.value)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}
