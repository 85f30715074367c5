import { describe, expect, it } from 'vitest'
import { clockTime, dateTime, logTime, longDate } from './timeFormat'

describe('time format', () => {
  const now = new Date(2025, 2, 4, 9, 30)

  it('is a 24-hour clock with two-digit hours and minutes', () => {
    expect(clockTime(new Date(2025, 2, 4, 0, 5))).toBe('00:05')
    expect(clockTime(new Date(2025, 2, 4, 14, 3))).toBe('14:03')
  })

  it.each([
    [new Date(2025, 2, 4, 23, 59), 'Today 23:59'],
    [new Date(2025, 2, 3, 0, 0), 'Yesterday 00:00'],
    [new Date(2025, 2, 2, 23, 59), 'March 2, 2025 23:59'],
    [new Date(2024, 11, 31, 8, 0), 'December 31, 2024 08:00'],
  ])('names the day by the local calendar: %s', (date, expected) => {
    expect(dateTime(date, now)).toBe(expected)
  })

  it('names yesterday across a month boundary', () => {
    expect(dateTime(new Date(2025, 1, 28, 12, 0), new Date(2025, 2, 1, 1, 0))).toBe(
      'Yesterday 12:00',
    )
    expect(longDate(new Date(2025, 1, 28))).toBe('February 28, 2025')
  })

  it.each([
    ['2025-03-04 09:15:07.123', 'Today 09:15:07'],
    ['2025-03-03 23:59:59', 'Yesterday 23:59:59'],
    ['2024-12-31 08:00:00.000', 'December 31, 2024 08:00:00'],
    ['not a stamp', 'not a stamp'],
  ])('shows a log stamp %s with its seconds', (stamp, expected) => {
    expect(logTime(stamp, now)).toBe(expected)
  })
})
