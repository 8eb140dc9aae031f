import { cleanup, render, screen } from "@testing-library/react";
import { readFileSync } from "node:fs";
import { afterEach, describe, expect, it } from "vitest";
import {
  Card,
  DeviceCard,
  FieldLabel,
  Hint,
  Icon,
  iconNames,
  NavItem,
  SectionFrame,
  SegmentedChoice,
  SidebarShell,
  SliderRow,
  SwitchRow,
  TextArea,
  TextInput,
} from ".";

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

describe("the kit's controls", () => {
  it("draw only class names the kit's own style sheets define", () => {
    const sheets = ["veska.css", "controls.css"].map((name) => readFileSync(new URL(name, import.meta.url), "utf8"));
    const defined = new Set(sheets.flatMap((css) => [...css.matchAll(/\.(vk-[\w-]+)/g)].map((m) => m[1])));
    const drawn = (ui: React.ReactElement) => {
      const { container, unmount } = render(ui);
      const names = [...container.querySelectorAll("[class]")].flatMap((e) => [...e.classList]);
      unmount();
      return names;
    };
    const none = () => {};
    const controls: [string, React.ReactElement][] = [
      ["SectionFrame", <SectionFrame title="T" blurb="B" action={<i />} />],
      ["Card", <Card />],
      ["TextInput", <TextInput />],
      ["TextArea", <TextArea mono />],
      ["Hint", <Hint>h</Hint>],
      ["FieldLabel", <FieldLabel>l</FieldLabel>],
      ["SwitchRow", <SwitchRow label="L" help="H" value onChange={none} />],
      ["SwitchRow compact", <SwitchRow label="L" value={false} onChange={none} compact />],
      ["SliderRow", <SliderRow label="L" help="H" value={1} min={0} max={2} step={1} format={String} onChange={none} />],
      ["SegmentedChoice", <SegmentedChoice options={[{ value: "a", label: "A" }]} value="a" onChange={none} />],
    ];
    for (const [name, ui] of controls) {
      const foreign = drawn(ui).filter((c) => c.startsWith("vk-") && !defined.has(c));
      expect(foreign, name).toEqual([]);
      // A settings screen's names stay the screen's: the kit borrows none.
      expect(drawn(ui).filter((c) => c.startsWith("vk-set-")), name).toEqual([]);
    }
  });
});
