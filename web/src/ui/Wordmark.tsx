import { wordmarkPath } from "./tokens";

/** The brand wordmark; its width follows the drawing's proportions. */
export function Wordmark({ height }: { height: number }) {
  return <img src={wordmarkPath} alt="Veska" style={{ height, width: "auto" }} draggable={false} />;
}
