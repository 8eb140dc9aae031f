// An image is fetched the moment an answer shows it, sending whatever its
// address carries to the server it names, unasked. Answers therefore show only
// their own data: images and the page's own files; any other image is shown as
// a link to its address, followed only when the user clicks it.
import { defaultUrlTransform, type UrlTransform } from "react-markdown";
import type { Element, ElementContent, Root } from "hast";
import { fallBackTo } from "../base";

function isDataImage(src: string): boolean {
  try {
    const url = new URL(src.trim());
    return url.protocol === "data:" && /^image\//i.test(url.pathname);
  } catch (failure) {
    return fallBackTo(false, "not an address, so not a data: image")(failure);
  }
}

/** True for a data: image and for an address relative to the page (not naming another host). */
export function imageStaysOnPage(src: string): boolean {
  if (isDataImage(src)) return true;
  try {
    new URL(src.trim());
    return false; // absolute: another scheme or host
  } catch (failure) {
    // "//host/x" still names another host.
    const staysOnPage = new URL(src.trim(), "http://page.invalid/").host === "page.invalid";
    return fallBackTo(staysOnPage, "not absolute, so read as relative to the page")(failure);
  }
}

/** The answer's addresses: the renderer's safe schemes, and data: images where an image shows. */
export const answerUrlTransform: UrlTransform = (url, key, node) =>
  key === "src" && node.tagName === "img" && isDataImage(url) ? url : defaultUrlTransform(url);

function asText(image: Element): ElementContent {
  const alt = image.properties.alt;
  return { type: "text", value: typeof alt === "string" && alt !== "" ? alt : String(image.properties.src ?? "") };
}

function replaceImages(parent: Root | Element, inLink: boolean): void {
  parent.children = parent.children.map((child) => {
    if (child.type !== "element") return child;
    if (child.tagName === "img" && !imageStaysOnPage(String(child.properties.src ?? ""))) {
      // Inside a link the image's text joins that link; a link cannot hold another.
      return inLink
        ? asText(child)
        : { type: "element", tagName: "a", properties: { href: child.properties.src }, children: [asText(child)] };
    }
    replaceImages(child, inLink || child.tagName === "a");
    return child;
  });
}

/** Rehype plugin: images from elsewhere become links to them. */
export function rehypeImagesFromElsewhereAsLinks() {
  return (tree: Root) => replaceImages(tree, false);
}
