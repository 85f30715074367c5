import type { LogEntry } from '@/stores/types'

export interface LogFilter {
  search: string
  category: string
  level: string
}

/** The rows the table shows: filtered by category, level and search text, newest first. */
export function displayedLogs(logs: readonly LogEntry[], filter: LogFilter): LogEntry[] {
  let rows = [...logs]
  if (filter.category !== 'all') rows = rows.filter((e) => e.category === filter.category)
  if (filter.level !== 'all') rows = rows.filter((e) => e.level === filter.level)
  const needle = filter.search.trim() ? filter.search.toLowerCase() : ''
  if (needle) {
    rows = rows.filter(
      (e) => e.message.toLowerCase().includes(needle) || (e.details != null && e.details.toLowerCase().includes(needle)),
    )
  }
  // Array.prototype.sort is stable: equal timestamps keep their order.
  return rows.sort((a, b) => (a.timestamp < b.timestamp ? 1 : a.timestamp > b.timestamp ? -1 : 0))
}

export function categoryLabel(category: string): string {
  return category === 'Api' ? 'API' : category
}
