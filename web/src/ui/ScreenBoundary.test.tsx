import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ScreenBoundary } from ".";

afterEach(cleanup);

function Part({ broken }: { broken: { now: boolean } }) {
  if (broken.now) throw new Error("bad record");
  return <p>drawn</p>;
}

describe("ScreenBoundary", () => {
  it("shows the short error in place of a part that fails, and draws it again after the way back or a new key", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const broken = { now: true };
    const onAction = vi.fn(() => (broken.now = false));
    const boundary = (key: string) => (
      <div>
        <p>beside</p>
        <ScreenBoundary title="This part can’t be shown." actionLabel="Back" onAction={onAction} resetKey={key}>
          <Part broken={broken} />
        </ScreenBoundary>
      </div>
    );
    const view = render(boundary("a"));
    const alert = screen.getByRole("alert");
    expect(alert.textContent).toBe("This part can’t be shown.bad recordBack");
    expect(screen.getByText("beside")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    expect(onAction).toHaveBeenCalledTimes(1);
    expect(screen.getByText("drawn")).toBeTruthy();

    broken.now = true;
    view.rerender(boundary("b"));
    expect(screen.getByRole("alert")).toBeTruthy();
    broken.now = false;
    view.rerender(boundary("b"));
    expect(screen.getByRole("alert")).toBeTruthy();
    view.rerender(boundary("c"));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByText("drawn")).toBeTruthy();
  });
});
