// The palette's fuzzy ranking: a greedy left-to-right match that rewards
// adjacent characters and word starts, never searching for a better occurrence.

/** One command of the palette. */
export interface PaletteCommand {
  id: string;
  /** The text of the row. */
  label: string;
  /** Shown at the right of the row. */
  group: string;
  run: () => void;
}

/** The score of `query` against `haystack` (both lower case), or null when a character is missing. */
export function fuzzyScore(haystack: string, query: string): number | null {
  let from = 0;
  let score = 0;
  let previous = -2;
  for (let i = 0; i < query.length; i++) {
    const ch = query[i];
    // A space neither matches nor breaks adjacency.
    if (ch === " ") continue;
    const at = haystack.indexOf(ch, from);
    if (at < 0) return null;
    score += at === previous + 1 ? 3 : 1;
    if (at === 0 || haystack[at - 1] === " ") score += 2;
    previous = at;
    from = at + 1;
  }
  return score;
}

/** The commands matching `query`, best first; ties keep the given order. */
export function filterCommands<T extends Pick<PaletteCommand, "label" | "group">>(
  commands: readonly T[],
  query: string,
): T[] {
  const q = query.trim().toLowerCase();
  if (q === "") return [...commands];
  const scored: { command: T; score: number }[] = [];
  for (const command of commands) {
    const score = fuzzyScore(`${command.label} ${command.group}`.toLowerCase(), q);
    if (score !== null) scored.push({ command, score });
  }
  // Array sort is stable, so equal scores stay in list order.
  scored.sort((a, b) => b.score - a.score);
  return scored.map((s) => s.command);
}
