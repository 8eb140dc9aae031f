import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { DeviceCard, Icon, iconNames, NavItem, SidebarShell } from ".";

afterEach(cleanup);

describe("NavItem", () => {
  it.each<[string, { label: React.ReactNode; title?: string; collapsed: boolean }, string | null, string | null]>([
    ["collapsed, label as tooltip", { label: "New chat", collapsed: true }, "New chat", "New chat"],
    ["collapsed, title wins", { label: "", title: "Trip", collapsed: true }, "Trip", ""],
    ["collapsed, element label gives no tooltip", { label: <b>x</b>, collapsed: true }, null, null],
    ["expanded, tooltip only from title", { label: "Trip", collapsed: false }, null, null],
    ["expanded with title", { label: "Trip", title: "Trip to Tokyo", collapsed: false }, "Trip to Tokyo", null],
  ])("%s", (_, props, title, ariaLabel) => {
    render(<NavItem icon={<Icon name="chat" />} {...props} />);
    const button = screen.getByRole("button");
    expect(button.getAttribute("title")).toBe(title);
    expect(button.getAttribute("aria-label")).toBe(ariaLabel);
  });

  it("puts trailing content beside the button, never inside it, and only when expanded", () => {
    const { container, rerender } = render(<NavItem icon={null} label="Trip" trailing={<button type="button">×</button>} />);
    expect(container.querySelector(".vk-nav-button button")).toBeNull();
    expect(container.querySelector(".vk-nav-trailing")?.textContent).toBe("×");
    rerender(<NavItem icon={null} label="Trip" collapsed trailing={<button type="button">×</button>} />);
    expect(container.querySelector(".vk-nav-trailing")).toBeNull();
  });
});

describe("SidebarShell", () => {
  it("hides the context line and the toggle says Expand while collapsed", () => {
    const { rerender } = render(<SidebarShell brand="B" context="ctx" onToggleCollapse={() => {}} />);
    expect(screen.getByText("ctx")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Collapse sidebar" })).toBeTruthy();
    rerender(<SidebarShell brand="B" context="ctx" collapsed onToggleCollapse={() => {}} />);
    expect(screen.queryByText("ctx")).toBeNull();
    expect(screen.getByRole("button", { name: "Expand sidebar" }).getAttribute("title")).toBe("Expand");
  });

  it("has no toggle without a handler and no brand row without a brand", () => {
    const { container, rerender } = render(<SidebarShell brand="B" />);
    expect(screen.queryByRole("button")).toBeNull();
    rerender(<SidebarShell onToggleCollapse={() => {}} />);
    expect(container.querySelector(".vk-shell-brand")).toBeNull();
  });
});

describe("Icon", () => {
  it("draws every icon at 18 px in a 24 px box, stroked and hidden from assistive technology", () => {
    expect(iconNames).toEqual(["chat", "plus", "search", "assistant", "accounts", "tools", "channels", "memory", "sharing", "org"]);
    for (const name of iconNames) {
      const { container } = render(<Icon name={name} />);
      const svg = container.querySelector("svg")!;
      expect([svg.getAttribute("viewBox"), svg.getAttribute("width"), svg.getAttribute("stroke-width"), svg.getAttribute("aria-hidden")]).toEqual(["0 0 24 24", "18", "1.6", "true"]);
      expect(svg.children.length).toBeGreaterThan(0);
      cleanup();
    }
  });
});

describe("DeviceCard", () => {
  it("shows initials, name and role", () => {
    const { container } = render(<DeviceCard initials="VM" name="Studio Mac" role="This device" />);
    expect(container.textContent).toBe("VMStudio MacThis device");
  });
});
