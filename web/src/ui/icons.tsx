import type { ReactNode } from "react";

const shapes = {
  chat: <path d="M21 11.5a8.4 8.4 0 0 1-9 8.4 8.9 8.9 0 0 1-3.8-.8L3 21l1.9-4.9A8.4 8.4 0 0 1 12 3.1a8.4 8.4 0 0 1 9 8.4Z" />,
  plus: <path d="M12 5v14M5 12h14" />,
  search: (
    <>
      <circle cx="11" cy="11" r="7" />
      <path d="m20 20-3.5-3.5" />
    </>
  ),
  assistant: (
    <>
      <circle cx="12" cy="8" r="4" />
      <path d="M4 20a8 8 0 0 1 16 0" />
    </>
  ),
  accounts: (
    <>
      <rect x="3" y="6" width="18" height="12" rx="2" />
      <path d="M3 10h18" />
    </>
  ),
  tools: (
    <>
      <path d="M14.7 6.3a4 4 0 0 1 5 5L15 16l-3 3-4-4 3-3 4.7-5.7Z" />
      <path d="M8 16l-4 4" />
    </>
  ),
  channels: <path d="M22 3 11 14M22 3l-7 18-4-7-7-4 18-7Z" />,
  memory: (
    <>
      <rect x="4" y="4" width="16" height="16" rx="2" />
      <path d="M9 9h6M9 13h6M9 17h3" />
    </>
  ),
  sharing: (
    <>
      <rect x="2" y="4" width="20" height="13" rx="2" />
      <path d="M8 21h8" />
    </>
  ),
  org: (
    <>
      <path d="M3 21V7l7-4 7 4v14" />
      <path d="M9 21v-5h4v5M21 21H3" />
    </>
  ),
} satisfies Record<string, ReactNode>;

export type IconName = keyof typeof shapes;

export const iconNames = Object.keys(shapes) as IconName[];

function Svg({ size, strokeWidth, children }: { size: number; strokeWidth: number; children: ReactNode }) {
  return (
    <svg
      className="vk-icon"
      viewBox="0 0 24 24"
      width={size}
      height={size}
      strokeWidth={strokeWidth}
      aria-hidden="true"
      focusable="false"
    >
      {children}
    </svg>
  );
}

export function Icon({ name }: { name: IconName }) {
  return (
    <Svg size={18} strokeWidth={1.6}>
      {shapes[name]}
    </Svg>
  );
}

/** The sidebar toggle's chevron: left while expanded, right while collapsed. */
export function ToggleChevron({ direction }: { direction: "left" | "right" }) {
  return (
    <Svg size={16} strokeWidth={1.8}>
      <path d={direction === "left" ? "M15 6l-6 6 6 6" : "M9 6l6 6-6 6"} />
    </Svg>
  );
}

/** The disclosure chevron of steps and reasoning; it points right and is turned by its owner. */
export function DisclosureChevron() {
  return (
    <Svg size={12} strokeWidth={2}>
      <path d="m9 6 6 6-6 6" />
    </Svg>
  );
}
