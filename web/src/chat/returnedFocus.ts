// The keyboard handed back to a field by the page (an overlay closing) is not
// the user going there: the field learns which focus was whose while it is
// being given.
const handingBack = new WeakSet<Element>();

/** Gives `field` the keyboard back after an overlay closed over it. */
export function giveFocusBack(field: HTMLElement): void {
  handingBack.add(field);
  try {
    field.focus();
  } finally {
    handingBack.delete(field);
  }
}

/** Read in the field's focus handler: true when this focus is `giveFocusBack`'s. */
export function isFocusHandedBack(field: Element): boolean {
  return handingBack.has(field);
}
