import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { Composer } from "./Composer";

afterEach(cleanup);

function setup(props: { busy?: boolean; disabled?: boolean } = {}) {
  const onSend = vi.fn();
  render(<Composer onSend={onSend} busy={props.busy ?? false} disabled={props.disabled ?? false} />);
  const field = screen.getByPlaceholderText("Ask Veska anything…") as HTMLTextAreaElement;
  const send = screen.getByRole("button");
  return { onSend, field, send, user: userEvent.setup() };
}

describe("Composer", () => {
  it("sends the trimmed text on Enter, empties the field and keeps the focus", async () => {
    const { onSend, field, user } = setup();
    await user.type(field, "  What's 17% of 4,320?  {Enter}");
    expect(onSend).toHaveBeenCalledExactlyOnceWith("What's 17% of 4,320?");
    expect(field.value).toBe("");
    expect(document.activeElement).toBe(field);
  });

  it.each([
    ["Control", "{Control>}{Enter}{/Control}"],
    ["Alt", "{Alt>}{Enter}{/Alt}"],
    ["Meta", "{Meta>}{Enter}{/Meta}"],
  ])("Enter with %s held also sends", async (_, keys) => {
    const { onSend, field, user } = setup();
    await user.type(field, "hello");
    await user.keyboard(keys);
    expect(onSend).toHaveBeenCalledWith("hello");
  });

  it("inserts a line break on Shift+Enter and sends the lines together", async () => {
    const { onSend, field, user } = setup();
    await user.type(field, "one{Shift>}{Enter}{/Shift}two");
    expect(field.value).toBe("one\ntwo");
    expect(onSend).not.toHaveBeenCalled();
    await user.keyboard("{Enter}");
    expect(onSend).toHaveBeenCalledWith("one\ntwo");
  });

  it.each([
    ["only spaces", {}, "   ", "   "],
    ["busy", { busy: true }, "draft", "draft"],
  ])("Enter with %s sends nothing, keeps the text and adds no line break", async (_, props, typed, kept) => {
    const { onSend, field, user } = setup(props);
    await user.type(field, `${typed}{Enter}`);
    expect(onSend).not.toHaveBeenCalled();
    expect(field.value).toBe(kept);
  });

  it("is unusable while disabled, and the send button stays off", () => {
    const { onSend, field, send } = setup({ disabled: true });
    expect(field.disabled).toBe(true);
    fireEvent.change(field, { target: { value: "typed before" } });
    fireEvent.keyDown(field, { key: "Enter" });
    fireEvent.click(send);
    expect(onSend).not.toHaveBeenCalled();
    expect(send).toHaveProperty("disabled", true);
  });

  it.each([
    ["isComposing", { isComposing: true }],
    ["key code 229 after compositionend", { keyCode: 229 }],
  ])("Enter that confirms an input method candidate (%s) does not send", (_, init) => {
    const { onSend, field } = setup();
    fireEvent.change(field, { target: { value: "日本" } });
    const notPrevented = fireEvent.keyDown(field, { key: "Enter", ...init });
    expect(notPrevented).toBe(true);
    expect(onSend).not.toHaveBeenCalled();
    expect(field.value).toBe("日本");
    fireEvent.keyDown(field, { key: "Enter" });
    expect(onSend).toHaveBeenCalledWith("日本");
  });

  it("labels the button by state and enables it only with text to send", async () => {
    const { send, field, user } = setup();
    expect(send.textContent).toBe("Send");
    expect(send).toHaveProperty("disabled", true);
    await user.type(field, "x");
    expect(send).toHaveProperty("disabled", false);
    await user.click(send);
    expect(field.value).toBe("");
  });

  it("reads … and refuses to send while busy", () => {
    const onSend = vi.fn();
    render(<Composer onSend={onSend} busy disabled={false} />);
    const send = screen.getByRole("button");
    expect(send.textContent).toBe("…");
    expect(send).toHaveProperty("disabled", true);
  });
});
