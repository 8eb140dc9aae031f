// Named colours of the kit; the style sheet carries the same values as custom properties.
export const kitColors = {
  panelBg: "#161619",
  hairline: "rgba(255,255,255,0.1)",
  text: "#f4f4f5",
  textMuted: "rgba(244,244,245,0.66)",
  textFaint: "rgba(244,244,245,0.44)",
  activeBg: "rgba(255,255,255,0.1)",
  hoverBg: "rgba(255,255,255,0.05)",
} as const;

export const sidebarWidth = { expanded: 240, collapsed: 72 } as const;

export const wordmarkPath = "/brand/veska-wordmark-white.svg";
