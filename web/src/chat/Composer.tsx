import { memo, useRef, useState, type KeyboardEvent } from "react";
import { isFocusHandedBack } from "./returnedFocus";
import { useAutoGrow } from "./useAutoGrow";

export interface ComposerProps {
  onSend: (text: string) => void;
  busy: boolean;
  disabled: boolean;
  placeholder?: string;
  /**
   * Stops the answer being written; while `busy` the send button offers it,
   * and so does Escape once the user is in the field (see `escapeStops`).
   */
  onStop?: () => void;
  /** Where the unsent text is kept, so that it outlives the composer; without it the text is the composer's alone. */
  draft?: ComposerDraft;
}

/** The unsent text of one conversation, kept outside the composer. */
export interface ComposerDraft {
  /** Whose text it is: another key shows that one's text instead. */
  key: string;
  text: string;
  keep(text: string): void;
}

const maxFieldHeight = 180;

// While an input method is composing (CJK input), Enter confirms the candidate and must not
// send. WebKit reports the confirming keydown after compositionend, with key code 229.
function isImeEnter(event: KeyboardEvent<HTMLTextAreaElement>): boolean {
  return event.nativeEvent.isComposing || event.keyCode === 229;
}

/** Drawn again only when its own props change, not with each streamed frame of the chat. */
export const Composer = memo(function Composer({ onSend, busy, disabled, placeholder = "Ask Veska anything…", onStop, draft }: ComposerProps) {
  const [text, setText] = useState(draft?.text ?? "");
  // Another conversation's draft replaces the text without drawing the field anew, so it keeps the focus.
  const [draftKey, setDraftKey] = useState(draft?.key);
  if (draft && draft.key !== draftKey) {
    setDraftKey(draft.key);
    setText(draft.text);
  }
  const field = useRef<HTMLTextAreaElement>(null);
  useAutoGrow(field, text, maxFieldHeight);

  const trimmed = text.trim();
  const canSend = trimmed !== "" && !busy && !disabled;

  function edit(value: string) {
    setText(value);
    draft?.keep(value);
  }

  function submit() {
    if (!canSend) return;
    edit("");
    onSend(trimmed);
    field.current?.focus();
  }

  const stoppable = busy && onStop !== undefined;
  // Escape stops the answer only when the user was in the field before
  // pressing it. Escapes that close an overlay (the palette) hand the keyboard
  // back here; they do not count, nor do the ones after, until the user acts
  // in the field (a click, any other key).
  const escapeStops = useRef(true);

  function onKeyDown(event: KeyboardEvent<HTMLTextAreaElement>) {
    if (event.key === "Escape") {
      if (stoppable && escapeStops.current) {
        event.preventDefault();
        onStop();
      }
      return;
    }
    escapeStops.current = true;
    if (event.key !== "Enter" || event.shiftKey || isImeEnter(event)) return;
    event.preventDefault();
    submit();
  }

  return (
    <div className="vk-composer">
      <textarea
        ref={field}
        className="vk-composer-field"
        rows={1}
        value={text}
        placeholder={placeholder}
        disabled={disabled}
        onChange={(event) => edit(event.target.value)}
        onKeyDown={onKeyDown}
        onFocus={(event) => {
          escapeStops.current = !isFocusHandedBack(event.currentTarget);
        }}
        onPointerDown={() => {
          escapeStops.current = true;
        }}
      />
      {stoppable ? (
        <button type="button" className="vk-composer-send vk-transition" onClick={onStop}>
          Stop
        </button>
      ) : (
        <button type="button" className="vk-composer-send vk-transition" onClick={submit} disabled={!canSend}>
          {busy ? "…" : "Send"}
        </button>
      )}
    </div>
  );
});
