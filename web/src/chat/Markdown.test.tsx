import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { KEPT_RENDERINGS, Markdown, keptRenderings } from "./Markdown";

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

  const pixel = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=";

  it.each([
    ["a page-relative address", "![pic](pics/p.png)", "pics/p.png"],
    ["a data: image", `![pixel](${pixel})`, pixel],
  ])("shows an image from %s", (_, text, src) => {
    expect(renderMd(text).querySelector("img")?.getAttribute("src")).toBe(src);
  });

  it.each([
    ["http", "![x](http://127.0.0.1:9/img?secret=1)", "x", "http://127.0.0.1:9/img?secret=1"],
    ["https, without alt text", "![](https://example.org/p.png)", "https://example.org/p.png", "https://example.org/p.png"],
    ["another host without a scheme", "![x](//example.org/p.png)", "x", "//example.org/p.png"],
    ["a script scheme", "![x](javascript:alert(1))", "x", ""],
    ["a data: page", "![x](data:text/html,hi)", "x", ""],
  ])("shows a remote image (%s) as a link, never loading it", (_, text, label, href) => {
    const root = renderMd(text);
    expect(root.querySelector("img")).toBeNull();
    const link = root.querySelector("a")!;
    expect([link.textContent, link.getAttribute("href") ?? ""]).toEqual([label, href]);
  });

  it("shows a remote image inside a link as that link's text", () => {
    const root = renderMd("[![x](https://example.org/p.png)](https://example.org/page)");
    expect(root.querySelector("img")).toBeNull();
    expect([...root.querySelectorAll("a")].map((a) => [a.textContent, a.getAttribute("href")])).toEqual([
      ["x", "https://example.org/page"],
    ]);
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

describe("a finished answer's Markdown", () => {
  const finished = (text: string) => render(<div className="veska-md"><Markdown text={text} finished /></div>);

  it.each([
    ["HTML", 'a <img src=x onerror="alert(1)"> b\n\n<script>alert(1)</script>'],
    ["links and images", "[x](javascript:alert(1)) [y](https://example.org) ![i](https://elsewhere.example/i.png)"],
    ["code, a table and a list", "```js\nconst a = 1;\n```\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n- [x] done\n- two"],
    ["a footnote", "Text[^1].\n\n[^1]: The note."],
  ])("with %s is drawn as the streamed one is", (_, text) => {
    const whole = finished(text).container.innerHTML;
    cleanup();
    expect(whole).toBe(renderMd(text).innerHTML);
  });

  it("is rendered once, and again only after more than the kept renderings were drawn", () => {
    keptRenderings.clear();
    const text = "Kept **once**.";
    for (let i = 0; i < 3; i++) {
      expect(finished(text).container.querySelector("strong")?.textContent).toBe("once");
      cleanup();
    }
    expect(keptRenderings.rendered).toBe(1);
    for (let i = 0; i < KEPT_RENDERINGS; i++) finished(`Answer ${i}`).unmount();
    expect(keptRenderings.size).toBe(KEPT_RENDERINGS);
    finished(text).unmount();
    expect(keptRenderings.rendered).toBe(KEPT_RENDERINGS + 2);
  });
});
