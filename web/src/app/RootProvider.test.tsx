import { cleanup, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useRoot } from "./RootProvider";

afterEach(cleanup);

describe("useRoot", () => {
  it("throws outside a RootProvider, naming what is missing", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => renderHook(() => useRoot())).toThrow("useRoot needs a RootProvider above it: the root provides its state to the layout's parts");
  });
});
