// Copies text through the asynchronous clipboard, falling back to the document's copy command
// on a hidden, read-only field when that interface is missing or refuses.
import { fallBackTo, ignoreFailure } from "../base";
export async function copyText(text: string): Promise<boolean> {
  const clipboard = typeof navigator !== "undefined" ? navigator.clipboard : undefined;
  if (clipboard && typeof clipboard.writeText === "function") {
    try {
      await clipboard.writeText(text);
      return true;
    } catch (failure) {
      ignoreFailure("the copy command is tried instead")(failure);
    }
  }
  return copyWithCommand(text);
}

function copyWithCommand(text: string): boolean {
  const field = document.createElement("textarea");
  field.value = text;
  field.readOnly = true;
  field.setAttribute("aria-hidden", "true");
  Object.assign(field.style, { position: "fixed", top: "0", left: "-9999px", opacity: "0" });
  document.body.appendChild(field);
  try {
    field.select();
    return typeof document.execCommand === "function" && document.execCommand("copy");
  } catch (failure) {
    return fallBackTo(false, "the caller tells the user the copy failed")(failure);
  } finally {
    field.remove();
  }
}
