import { describe, expect, it } from "vitest";

describe("test runner", () => {
  it("runs in a DOM environment", () => {
    const el = document.createElement("div");
    el.textContent = "Veska";
    expect(el.outerHTML).toBe("<div>Veska</div>");
  });
});
