// How the window shows a time or a date, everywhere: a 24-hour clock ("14:03") and
// English month names ("March 4, 2025"), written by hand so that the result does not
// depend on the web view's locale data.
const MONTHS = [
  'January',
  'February',
  'March',
  'April',
  'May',
  'June',
  'July',
  'August',
  'September',
  'October',
  'November',
  'December',
]

const two = (n: number): string => String(n).padStart(2, '0')

function sameDay(a: Date, b: Date): boolean {
  return (
    a.getFullYear() === b.getFullYear() &&
    a.getMonth() === b.getMonth() &&
    a.getDate() === b.getDate()
  )
}

/** "14:03" */
export function clockTime(date: Date): string {
  return `${two(date.getHours())}:${two(date.getMinutes())}`
}

/** "March 4, 2025" */
export function longDate(date: Date): string {
  return `${MONTHS[date.getMonth()]} ${date.getDate()}, ${date.getFullYear()}`
}

/** "Today 14:03", "Yesterday 14:03" or "March 4, 2025 14:03", by local calendar day. */
export function dateTime(date: Date, now: Date = new Date()): string {
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1)
  const day = sameDay(date, now) ? 'Today' : sameDay(date, yesterday) ? 'Yesterday' : longDate(date)
  return `${day} ${clockTime(date)}`
}

/**
 * An event log stamp as the core writes it ("2025-03-04 09:15:07.123", local time) in
 * the same form with seconds: "Today 09:15:07". A stamp of another shape is shown as
 * it stands.
 */
export function logTime(stamp: string, now: Date = new Date()): string {
  const parts = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})/.exec(stamp)
  if (!parts) return stamp
  const [year, month, day, hours, minutes, seconds] = parts.slice(1).map(Number)
  const date = new Date(year, month - 1, day, hours, minutes, seconds)
  return `${dateTime(date, now)}:${two(seconds)}`
}
