/** The message of an error, or the text form of anything else thrown (a host rejection is its plain text). */
export function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}
