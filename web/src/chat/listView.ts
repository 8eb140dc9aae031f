import type { Anchor, Range } from "./listWindow";

/** The state of the scrolled list between renders. */
export interface ListView {
  /** Following the end: each change of the messages brings the end into view. */
  atEnd: boolean;
  /** The scroll position as last seen, and the message at the top of the view there. */
  scrollTop: number;
  anchor: Anchor | null;
  /** The position this list set last; a scroll event elsewhere is the user's. */
  setByList: number;
  viewHeight: number;
  viewWidth: number;
  /** The message holding the keyboard focus, kept drawn while it is not far out of view. */
  focused: string | null;
  /** The messages drawn by the last render. */
  range: Range;
  drawn: Map<Element, string>;
}

export function newListView(): ListView {
  return {
    atEnd: true,
    scrollTop: 0,
    anchor: null,
    setByList: -1,
    viewHeight: 0,
    viewWidth: 0,
    focused: null,
    range: { first: 0, end: 0 },
    drawn: new Map(),
  };
}

/** What a drawn row tells the list: it is there to be measured. */
export interface RowSink {
  observe(element: HTMLElement, id: string): () => void;
}
