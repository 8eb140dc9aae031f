import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CodeBlock } from "./CodeBlock";

function stubClipboard(writeText: ((text: string) => Promise<void>) | undefined) {
  Object.defineProperty(navigator, "clipboard", {
    configurable: true,
    value: writeText ? { writeText } : undefined,
  });
}

function stubCopyCommand(result: boolean | Error) {
  const copied: string[] = [];
  const execCommand = vi.fn((command: string) => {
    if (result instanceof Error) throw result;
    const field = document.activeElement instanceof HTMLTextAreaElement ? document.activeElement : document.querySelector("textarea");
    copied.push(`${command}:${field?.value ?? ""}:${field?.readOnly}`);
    return result;
  });
  Object.defineProperty(document, "execCommand", { configurable: true, value: execCommand });
  return { execCommand, copied };
}

function renderBlock(code = "let x = 1;\n", className = "language-ts") {
  return render(
    <CodeBlock>
      <code className={className}>{code}</code>
    </CodeBlock>,
  );
}

// Lets the awaited clipboard promise settle under fake timers.
async function clickCopy() {
  await act(async () => {
    fireEvent.click(screen.getByRole("button"));
  });
}

const button = () => screen.getByRole("button");

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  stubClipboard(undefined);
  Reflect.deleteProperty(document, "execCommand");
});

describe("CodeBlock", () => {
  it.each([
    ["language-ts", "ts"],
    ["language-objective-c", "objective-c"],
    ["language-c++", "c++"],
    ["language-c#", "c#"],
    ["hljs language-python extra", "python"],
    ["language-", "code"],
    ["lang-js", "code"],
    ["", "code"],
  ])("labels the class %j as %j", (className, label) => {
    renderBlock("x", className);
    expect(screen.getByText(label, { selector: ".vk-code-lang" })).toBeTruthy();
  });

  it("copies the block's text without its final line break and shows Copied for 1600 ms", async () => {
    const writeText = vi.fn(async () => {});
    stubClipboard(writeText);
    renderBlock("line one\nline two\n\n");
    await clickCopy();
    expect(writeText).toHaveBeenCalledWith("line one\nline two\n");
    expect(button().textContent).toBe("Copied");
    act(() => vi.advanceTimersByTime(1599));
    expect(button().textContent).toBe("Copied");
    act(() => vi.advanceTimersByTime(1));
    expect(button().textContent).toBe("Copy");
  });

  it("starts the 1600 ms anew on a further success", async () => {
    stubClipboard(async () => {});
    renderBlock();
    await clickCopy();
    act(() => vi.advanceTimersByTime(1000));
    await clickCopy();
    act(() => vi.advanceTimersByTime(1000));
    expect(button().textContent).toBe("Copied");
    act(() => vi.advanceTimersByTime(600));
    expect(button().textContent).toBe("Copy");
  });

  it.each([
    ["the clipboard refuses", async () => Promise.reject(new Error("denied"))],
    ["there is no clipboard", undefined],
  ])("falls back to the copy command on a hidden read-only field when %s", async (_, writeText) => {
    stubClipboard(writeText);
    const { copied } = stubCopyCommand(true);
    renderBlock("echo hi\n");
    await clickCopy();
    expect(copied).toEqual(["copy:echo hi:true"]);
    expect(document.querySelectorAll("textarea")).toHaveLength(0);
    expect(button().textContent).toBe("Copied");
  });

  it.each([
    ["the copy command reports failure", false],
    ["the copy command throws", new Error("not allowed")],
  ])("changes nothing when %s", async (_, result) => {
    stubClipboard(async () => Promise.reject(new Error("denied")));
    const { execCommand } = stubCopyCommand(result);
    renderBlock();
    await clickCopy();
    expect(execCommand).toHaveBeenCalledOnce();
    expect(button().textContent).toBe("Copy");
    expect(document.querySelectorAll("textarea")).toHaveLength(0);
  });

  it("a failed copy leaves a running Copied period as it is", async () => {
    let ok = true;
    stubClipboard(async () => (ok ? undefined : Promise.reject(new Error("denied"))));
    stubCopyCommand(false);
    renderBlock();
    await clickCopy();
    act(() => vi.advanceTimersByTime(1000));
    ok = false;
    await clickCopy();
    expect(button().textContent).toBe("Copied");
    act(() => vi.advanceTimersByTime(600));
    expect(button().textContent).toBe("Copy");
  });

  it("cancels its timer when the block goes away", async () => {
    stubClipboard(async () => {});
    const { unmount } = renderBlock();
    await clickCopy();
    expect(vi.getTimerCount()).toBe(1);
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });

  it("sets no state when a copy finishes after the block went away", async () => {
    let finish: () => void = () => {};
    stubClipboard(() => new Promise<void>((resolve) => (finish = resolve)));
    const { unmount } = renderBlock();
    fireEvent.click(button());
    unmount();
    await act(async () => finish());
    expect(vi.getTimerCount()).toBe(0);
  });
});
