import type { ButtonHTMLAttributes } from "react";

export type ButtonProps = Omit<ButtonHTMLAttributes<HTMLButtonElement>, "type">;

export function SecondaryButton({ className, ...props }: ButtonProps) {
  return <button type="button" className={`vk-button-secondary vk-transition ${className ?? ""}`} {...props} />;
}

export function PrimaryButton({ className, ...props }: ButtonProps) {
  return <button type="button" className={`vk-button-primary vk-transition ${className ?? ""}`} {...props} />;
}
