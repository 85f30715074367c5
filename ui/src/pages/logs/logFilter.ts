import type { LogEntry } from '@/stores/types'

export interface LogFilter {
  search: string
  category: string
  level: string
}

/**
 * The rows the table shows: filtered by category, level and search text, newest
 * first. `logs` is in arrival order (oldest first), so newest first is that order
 * reversed: no sorting on every change.
 */
export function displayedLogs<T extends LogEntry>(logs: readonly T[], filter: LogFilter): T[] {
  const needle = filter.search.trim() ? filter.search.toLowerCase() : ''
  const rows: T[] = []
  for (let i = logs.length - 1; i >= 0; i--) {
    const e = logs[i]
    if (filter.category !== 'all' && e.category !== filter.category) continue
    if (filter.level !== 'all' && e.level !== filter.level) continue
    if (needle && !e.message.toLowerCase().includes(needle) && !(e.details != null && e.details.toLowerCase().includes(needle))) continue
    rows.push(e)
  }
  return rows
}

export function categoryLabel(category: string): string {
  return category === 'Api' ? 'API' : category
}
