import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { EmptyState } from "./EmptyState";

afterEach(cleanup);

describe("the empty conversation's greeting", () => {
  it.each([
    [false, "Running on your computer. Every answer shows where it ran."],
    [true, "The engine on your computer is not running: the line below says why and starts it again."],
  ])("with the engine failed %s it says %j", (engineFailed, text) => {
    render(<EmptyState disabled={engineFailed} engineFailed={engineFailed} onPick={() => {}} />);
    expect(screen.getByText(text)).toBeTruthy();
  });
});
