import type { ReactNode } from "react";

/** A titled block of a screen, with an optional blurb and an action beside the title. */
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
    <section className="vk-frame" aria-label={title}>
      <div className="vk-frame-head">
        <h2 className="vk-frame-title">{title}</h2>
        {action}
      </div>
      {blurb != null && <p className="vk-frame-blurb">{blurb}</p>}
      <div className="vk-frame-body">{children}</div>
    </section>
  );
}

export function Card({ children, className }: { children?: ReactNode; className?: string }) {
  return <div className={className ? `vk-card ${className}` : "vk-card"}>{children}</div>;
}
