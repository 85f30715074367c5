/** Command-Enter or Control-Enter generates; a plain Enter is a new line. */
export function isGenerateShortcut(event: KeyboardEvent): boolean {
  return event.key === 'Enter' && (event.metaKey || event.ctrlKey) && !event.isComposing
}
