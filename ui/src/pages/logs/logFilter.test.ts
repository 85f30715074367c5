import { describe, expect, it } from 'vitest'
import type { LogEntry } from '@/stores/types'
import { displayedLogs } from './logFilter'

const e = (timestamp: string, level: LogEntry['level'], category: LogEntry['category'], message: string, details: string | null = null): LogEntry =>
  ({ timestamp, level, category, message, details })

const logs: LogEntry[] = [
  e('2025-03-04 09:15:02.517', 'Info', 'System', 'Application started'),
  e('2025-03-04 09:16:00.000', 'Info', 'Server', 'Server started on PORT 3000'),
  e('2025-03-04 09:17:00.000', 'Error', 'Api', 'POST /generate failed', 'listening on port 3000'),
  e('2025-03-04 09:17:00.000', 'Info', 'Api', 'GET /status'),
  e('2025-03-03 23:59:59.999', 'Warning', 'Api', 'TTS generation failed: No text provided'),
  e('2025-03-04 09:18:00.000', 'Debug', 'Server', 'Port check'),
]

const messages = (rows: LogEntry[]) => rows.map((r) => r.message)
const all = { search: '', category: 'all', level: 'all' }

describe('displayed log rows', () => {
  it('lists newest first: the arrival order reversed, whatever the timestamps say', () => {
    expect(messages(displayedLogs(logs, all))).toEqual([
      'Port check',
      'TTS generation failed: No text provided',
      'GET /status',
      'POST /generate failed',
      'Server started on PORT 3000',
      'Application started',
    ])
  })

  it.each([
    [{ category: 'Api' }, ['TTS generation failed: No text provided', 'GET /status', 'POST /generate failed']],
    [{ category: 'Api', level: 'Error' }, ['POST /generate failed']],
    [{ level: 'Debug' }, ['Port check']],
    [{ search: 'port' }, ['Port check', 'POST /generate failed', 'Server started on PORT 3000']],
    [{ search: ' PORT ' }, ['POST /generate failed', 'Server started on PORT 3000']],
    [{ search: '   ' }, messages(displayedLogs(logs, all))],
    [{ search: 'port', category: 'Server', level: 'Info' }, ['Server started on PORT 3000']],
    [{ search: 'nothing like this' }, []],
  ])('filter %j', (filter, expected) => {
    expect(messages(displayedLogs(logs, { ...all, ...filter }))).toEqual(expected)
  })

  it('leaves the store list untouched', () => {
    const copy = [...logs]
    displayedLogs(logs, { ...all, category: 'Api' })
    expect(logs).toEqual(copy)
  })
})
