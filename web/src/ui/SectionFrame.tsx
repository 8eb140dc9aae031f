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
