/** The text of a rejected call: an Error's message, or the rejected value as text. */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message
  return String(error)
}
