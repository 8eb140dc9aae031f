import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { realDeps, type KeyValueStorage } from "../config";
import { PageServicesProvider } from "../services";
import { testPageServices } from "../testing/pageServices";
import { ChatSidebar, type ChatSidebarProps } from "./ChatSidebar";

afterEach(cleanup);

function memoryStorage(initial: Record<string, string> = {}): KeyValueStorage & { data: Record<string, string> } {
  const data = { ...initial };
  return {
    data,
    getItem: (key) => (key in data ? data[key] : null),
    setItem: (key, value) => void (data[key] = value),
    removeItem: (key) => void delete data[key],
  };
}

const throwingStorage: KeyValueStorage = {
  getItem: () => {
    throw new Error("SecurityError");
  },
  setItem: () => {
    throw new Error("QuotaExceededError");
  },
  removeItem: () => {},
};

const conversations = [
  { id: "c1", title: "Trip to Tokyo" },
  { id: "c2", title: "" },
];

function renderSidebar(storage: KeyValueStorage | null, props: Partial<ChatSidebarProps> = {}) {
  const handlers = { onSelect: vi.fn(), onNew: vi.fn(), onDelete: vi.fn() };
  const view = render(
    <PageServicesProvider services={testPageServices({ ...realDeps(), storage })}>
      <ChatSidebar conversations={conversations} activeId="c1" {...handlers} context="Running on your computer" {...props} />
    </PageServicesProvider>,
  );
  return { ...view, ...handlers };
}

const isCollapsed = (container: HTMLElement) => container.querySelector(".vk-shell")!.classList.contains("is-collapsed");
const toggle = () => fireEvent.click(screen.getByRole("button", { name: /(Collapse|Expand) sidebar/ }));

describe("ChatSidebar collapsed flag", () => {
  it.each<[string, string | undefined, boolean]>([
    ["1", "1", true],
    ["0", "0", false],
    ["true", "true", false],
    ["1 with a space", " 1", false],
    ["nothing", undefined, false],
  ])("starts %s as stored → collapsed %s", (_, stored, collapsed) => {
    const storage = memoryStorage(stored === undefined ? {} : { "veska.sidebar.collapsed": stored });
    const { container } = renderSidebar(storage);
    expect(isCollapsed(container)).toBe(collapsed);
  });

  it("writes 1 on collapsing and 0 on expanding, and a later start opens as last chosen", () => {
    const storage = memoryStorage();
    const first = renderSidebar(storage);
    toggle();
    expect(storage.data["veska.sidebar.collapsed"]).toBe("1");
    expect(isCollapsed(first.container)).toBe(true);
    first.unmount();

    const second = renderSidebar(storage);
    expect(isCollapsed(second.container)).toBe(true);
    toggle();
    expect(storage.data["veska.sidebar.collapsed"]).toBe("0");
    expect(isCollapsed(second.container)).toBe(false);
  });

  it.each([
    ["storage that throws", throwingStorage],
    ["no storage at all", null],
  ])("works expanded with %s and still toggles", (_, storage) => {
    const { container } = renderSidebar(storage);
    expect(isCollapsed(container)).toBe(false);
    toggle();
    expect(isCollapsed(container)).toBe(true);
    toggle();
    expect(isCollapsed(container)).toBe(false);
  });
});

describe("ChatSidebar", () => {
  it("lists Recent conversations, the active one marked and an empty title as Untitled", () => {
    renderSidebar(memoryStorage());
    expect(screen.getByText("Recent")).toBeTruthy();
    const tokyo = screen.getByRole("button", { name: "Trip to Tokyo" });
    expect(tokyo.className).toContain("is-active");
    expect(tokyo.getAttribute("title")).toBe("Trip to Tokyo");
    expect(screen.getByRole("button", { name: "Untitled" }).className).not.toContain("is-active");
  });

  it("selects, starts and deletes without the delete also selecting", () => {
    const { onSelect, onNew, onDelete } = renderSidebar(memoryStorage());
    fireEvent.click(screen.getByRole("button", { name: "Untitled" }));
    fireEvent.click(screen.getByRole("button", { name: "New chat" }));
    fireEvent.click(screen.getAllByRole("button", { name: "Delete conversation" })[0]);
    expect(onSelect.mock.calls).toEqual([["c2"]]);
    expect(onNew).toHaveBeenCalledOnce();
    expect(onDelete.mock.calls).toEqual([["c1"]]);
  });

  it("shows the empty text when there are no conversations", () => {
    renderSidebar(memoryStorage(), { conversations: [], emptyText: "No conversations with Scout yet." });
    expect(screen.getByText("No conversations with Scout yet.")).toBeTruthy();
    expect(screen.queryByText("Recent")).toBeNull();
  });

  it("collapsed: icon items with titles, no caption, empty text, delete button or context; the collapsed header and footer", () => {
    const { container } = renderSidebar(memoryStorage({ "veska.sidebar.collapsed": "1" }), {
      header: <span>wide header</span>,
      collapsedHeader: <span>narrow header</span>,
      footer: <span>wide footer</span>,
      collapsedFooter: <span>narrow footer</span>,
    });
    expect(screen.queryByText("Recent")).toBeNull();
    expect(screen.queryByRole("button", { name: "Delete conversation" })).toBeNull();
    expect(screen.queryByText("Running on your computer")).toBeNull();
    expect(screen.getByRole("button", { name: "Trip to Tokyo" }).getAttribute("title")).toBe("Trip to Tokyo");
    expect(screen.getByText("narrow header")).toBeTruthy();
    expect(screen.getByText("narrow footer")).toBeTruthy();
    expect(screen.queryByText("wide header")).toBeNull();
    expect(container.querySelector("img")!.style.height).toBe("18px");
    cleanup();
    renderSidebar(memoryStorage({ "veska.sidebar.collapsed": "1" }), { conversations: [], footer: <span>wide footer</span> });
    expect(screen.queryByText("No conversations yet.")).toBeNull();
    expect(screen.getByText("wide footer")).toBeTruthy();
  });

  it("expanded: the brand, context, header and footer", () => {
    const { container } = renderSidebar(memoryStorage(), { header: <span>wide header</span>, collapsedHeader: <span>narrow header</span>, footer: <span>wide footer</span>, collapsedFooter: <span>narrow footer</span> });
    const brand = container.querySelector("img")!;
    expect(brand.getAttribute("src")).toBe("/brand/veska-wordmark-white.svg");
    expect(brand.getAttribute("alt")).toBe("Veska");
    expect(brand.style.height).toBe("26px");
    expect(screen.getByText("Running on your computer")).toBeTruthy();
    expect(screen.getByText("wide header")).toBeTruthy();
    expect(screen.getByText("wide footer")).toBeTruthy();
    expect(screen.queryByText("narrow footer")).toBeNull();
    expect(screen.getByRole("button", { name: "Collapse sidebar" }).getAttribute("title")).toBe("Collapse");
  });
});
