import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { Markdown } from "./Markdown";

afterEach(cleanup);

function renderMd(text: string) {
  return render(<div className="veska-md"><Markdown text={text} /></div>).container;
}

describe("Markdown of an answer", () => {
  it.each([
    ["block HTML", '<img src="x" onerror="alert(1)">'],
    ["inline HTML", 'before <img src=x onerror="alert(1)"> after'],
    ["a script element", "<script>alert(1)</script>"],
  ])("shows %s as literal text", (_, text) => {
    const root = renderMd(text);
    expect(root.querySelector("img, script")).toBeNull();
    expect(root.textContent).toContain(text.includes("script") ? "<script>alert(1)</script>" : '<img src');
  });

  it.each([
    ["javascript:", "[click](javascript:alert(1))", ""],
    ["JavaScript with odd case", "[click](JaVaScRiPt:alert(1))", ""],
    ["data:", "[click](data:text/html,hi)", ""],
    ["vbscript:", "[click](vbscript:msgbox)", ""],
    ["https", "[click](https://example.org/a?b=1)", "https://example.org/a?b=1"],
    ["mailto", "[click](mailto:me@example.org)", "mailto:me@example.org"],
    ["xmpp", "[click](xmpp:me@example.org)", "xmpp:me@example.org"],
    ["ircs", "[click](ircs://irc.example.org/veska)", "ircs://irc.example.org/veska"],
    ["relative", "[click](docs/readme.md)", "docs/readme.md"],
    ["fragment with a colon", "[click](#a:b)", "#a:b"],
  ])("keeps a %s link address only when its scheme is allowed", (_, text, href) => {
    const link = renderMd(text).querySelector("a")!;
    expect(link.textContent).toBe("click");
    expect(link.getAttribute("href")).toBe(href);
  });

  it("empties an image address with a script scheme", () => {
    const image = renderMd("![pic](javascript:alert(1))").querySelector("img")!;
    // React leaves an empty src out altogether.
    expect(image.getAttribute("src") ?? "").toBe("");
    expect(renderMd("![pic](pics/p.png)").querySelector("img")?.getAttribute("src")).toBe("pics/p.png");
  });

  it("renders GitHub tables, strikethrough, task lists and bare links", () => {
    const root = renderMd("| a | b |\n|---|---|\n| 1 | 2 |\n\n~~gone~~\n\n- [x] done\n\nsee www.example.org");
    expect([...root.querySelectorAll("th")].map((th) => th.textContent)).toEqual(["a", "b"]);
    expect([...root.querySelectorAll("td")].map((td) => td.textContent)).toEqual(["1", "2"]);
    expect(root.querySelector("del")?.textContent).toBe("gone");
    expect(root.querySelector('input[type="checkbox"]')).toHaveProperty("checked", true);
    expect(root.querySelector("a")?.getAttribute("href")).toBe("http://www.example.org");
  });

  it("draws fenced and indented code blocks with CodeBlock and leaves inline code alone", () => {
    const root = renderMd("Use `npm ci`.\n\n```objective-c\n[obj msg];\n```\n\n    indented();\n");
    const blocks = root.querySelectorAll(".vk-code");
    expect(blocks).toHaveLength(2);
    expect(blocks[0].querySelector(".vk-code-lang")?.textContent).toBe("objective-c");
    expect(blocks[0].querySelector("pre code")?.textContent).toBe("[obj msg];\n");
    expect(blocks[1].querySelector(".vk-code-lang")?.textContent).toBe("code");
    expect(root.querySelector("p > code")?.textContent).toBe("npm ci");
  });
});
