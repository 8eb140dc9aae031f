import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { TermsScreen } from "./TermsScreen";

afterEach(cleanup);

function deferred() {
  let resolve!: () => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<void>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const button = () => screen.getByRole("button", { name: "Agree and start using Veska" }) as HTMLButtonElement;

describe("TermsScreen", () => {
  it("shows every text as given", () => {
    const { container } = render(<TermsScreen onAccept={vi.fn()} />);
    expect(screen.getByRole("img", { name: "Veska" }).getAttribute("src")).toBe("/brand/veska-wordmark-white.svg");
    expect(screen.getByRole("heading").textContent).toBe("One AI, powered by everyone");
    expect(container.querySelector(".vk-terms-text")!.textContent).toBe(
      "Veska runs open models on your computer and, when it helps, across the Veska network. Using Veska enrolls this computer in the network: while it's plugged in and idle, spare compute serves other users and earns you credits.",
    );
    expect(screen.getAllByRole("listitem").map((li) => li.textContent)).toEqual([
      "· Sensitive prompts never leave your device",
      "· Contribution limits and pause live in Settings",
      "· Network workloads run sandboxed, with no access to your files",
    ]);
    expect(screen.getByText("By continuing you accept the Veska Terms of Use.").tagName).toBe("P");
    expect(container.querySelector("a")).toBeNull();
  });

  it("disables the button while accepting, so a second click does nothing", async () => {
    const pending = deferred();
    const onAccept = vi.fn(() => pending.promise);
    render(<TermsScreen onAccept={onAccept} />);
    fireEvent.click(button());
    expect(button().disabled).toBe(true);
    fireEvent.click(button());
    expect(onAccept).toHaveBeenCalledOnce();
    await act(async () => pending.resolve());
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it.each([
    ["a host error text", "Permission denied (os error 13)", "Permission denied (os error 13)"],
    ["an Error", new Error("bridge gone"), "bridge gone"],
  ])("when accepting fails with %s, shows it and gives the button back", async (_, failure, shown) => {
    const pending = deferred();
    const onAccept = vi.fn(() => pending.promise);
    render(<TermsScreen onAccept={onAccept} />);
    fireEvent.click(button());
    await act(async () => pending.reject(failure));
    expect(screen.getByRole("alert").textContent).toBe(shown);
    expect(button().disabled).toBe(false);

    onAccept.mockResolvedValueOnce(undefined);
    await act(async () => fireEvent.click(button()));
    expect(onAccept).toHaveBeenCalledTimes(2);
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
