import { cleanup, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useChat } from "./ChatSessionProvider";

afterEach(cleanup);

describe("useChat", () => {
  it("throws outside a ChatSessionProvider, naming what is missing", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => renderHook(() => useChat())).toThrow(
      "useChat needs a ChatSessionProvider above it: the root makes the chat session with useChatSession and provides it",
    );
  });
});
