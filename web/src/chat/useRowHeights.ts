import { useEffect, useLayoutEffect, useState, type RefObject } from "react";
import type { ListWindow } from "./listWindow";
import type { ListView, RowSink } from "./listView";

/** The drawn rows and the scroller, measured as the browser lays them out. */
export interface RowHeights extends RowSink {
  measure: ResizeObserver | null;
  /** A message replaced in place, drawn or not. */
  changed(): void;
}

/**
 * Measures the drawn rows and the view, keeps the heights in `model`, and
 * calls `settle` after each measurement so the view follows what it learnt.
 */
export function useRowHeights(
  model: ListWindow,
  view: ListView,
  scroller: RefObject<HTMLDivElement | null>,
  settle: () => void,
  redraw: () => void,
  subscribeMessages: ((listener: () => void) => () => void) | undefined,
): RowHeights {
  const [rows] = useState(() => {
    // Heights are taken as the browser lays the rows out, before they are
    // painted, so a row that turns out taller or shorter than assumed never
    // shows in the wrong place.
    const measure =
      typeof ResizeObserver === "undefined"
        ? null
        : new ResizeObserver((entries) => {
            for (const entry of entries) {
              if (entry.target === scroller.current) {
                const { blockSize, inlineSize } = boxOf(entry);
                if (inlineSize !== view.viewWidth && view.viewWidth !== 0) model.forgetHeightsExcept(view.drawn.values());
                view.viewHeight = blockSize;
                view.viewWidth = inlineSize;
                continue;
              }
              const id = view.drawn.get(entry.target);
              if (id !== undefined) model.setHeight(id, boxOf(entry).blockSize);
            }
            settle();
          });
    const sink: RowHeights = {
      measure,
      observe(element, id) {
        view.drawn.set(element, id);
        measure?.observe(element);
        return () => {
          view.drawn.delete(element);
          measure?.unobserve(element);
        };
      },
      // A message replaced in place, drawn or not: the end comes back into view.
      // While the list follows the end, the new height of the row brings it there.
      changed() {
        if (view.atEnd) return;
        view.atEnd = true;
        requestAnimationFrame(settle);
        redraw();
      },
    };
    return sink;
  });

  useLayoutEffect(() => {
    const element = scroller.current;
    if (!element || !rows.measure) return;
    rows.measure.observe(element);
    return () => rows.measure?.unobserve(element);
  }, [rows, scroller]);
  useEffect(() => () => rows.measure?.disconnect(), [rows]);
  useEffect(() => subscribeMessages?.(rows.changed), [subscribeMessages, rows]);
  return rows;
}

function boxOf(entry: ResizeObserverEntry): { blockSize: number; inlineSize: number } {
  const box = entry.borderBoxSize?.[0];
  return box ? { blockSize: box.blockSize, inlineSize: box.inlineSize } : { blockSize: entry.contentRect.height, inlineSize: entry.contentRect.width };
}
