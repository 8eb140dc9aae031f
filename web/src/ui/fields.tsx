import type { InputHTMLAttributes, ReactNode, TextareaHTMLAttributes } from "react";
import { useReveal } from "./useReveal";

export function TextInput({ className, ...props }: InputHTMLAttributes<HTMLInputElement>) {
  return <input type="text" className={`vk-input vk-transition ${className ?? ""}`} {...props} />;
}

/** A multi-line input; `mono` for text that is code or one argument a line. */
export function TextArea({ mono = false, ...props }: Omit<TextareaHTMLAttributes<HTMLTextAreaElement>, "className"> & { mono?: boolean }) {
  return <textarea className={mono ? "vk-input vk-textarea is-mono vk-transition" : "vk-input vk-textarea vk-transition"} {...props} />;
}

/** A hint; with `reveal` (a message that a click brings up) it is scrolled into view when it appears or changes. */
export function Hint({ children, className, reveal = false }: { children?: ReactNode; className?: string; reveal?: boolean }) {
  const ref = useReveal<HTMLParagraphElement>(children);
  return (
    <p ref={reveal ? ref : undefined} className={className ? `vk-hint ${className}` : "vk-hint"}>
      {children}
    </p>
  );
}

export function FieldLabel({ children, htmlFor }: { children?: ReactNode; htmlFor?: string }) {
  return (
    <label className="vk-field-label" htmlFor={htmlFor}>
      {children}
    </label>
  );
}
