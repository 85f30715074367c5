import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { watch } from 'vue'
import { callsOf, emit, fail, handle, resetIpc } from '@/test/fakeIpc'
import { MAX_LOG_ENTRIES, MIN_UPDATE_INTERVAL_MS, useLogsStore } from './logs'
import type { LogEntry } from './types'

vi.mock('@/lib/ipc', () => import('@/test/fakeIpc'))

export function entry(n: number, extra: Partial<LogEntry> = {}): LogEntry {
  const ms = String(n % 1000).padStart(3, '0')
  return {
    timestamp: `2025-03-04 09:15:02.${ms}`,
    level: 'Info',
    category: 'System',
    message: `entry ${n}`,
    details: null,
    ...extra,
  }
}

const nextFrame = () =>
  new Promise<void>((done) => requestAnimationFrame(() => setTimeout(done, 0)))

beforeEach(() => {
  resetIpc()
  setActivePinia(createPinia())
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

describe('logs store', () => {
  it('starts once: listens, reads the stored entries and the log file path', async () => {
    handle('get_logs', [entry(1), entry(2)])
    handle('get_log_file_path', '/data/logs/ostrel.log')
    const store = useLogsStore()
    useLogsStore()
    await store.started
    expect(store.logs.map((e) => e.message)).toEqual(['entry 1', 'entry 2'])
    expect(store.logFilePath).toBe('/data/logs/ostrel.log')
    expect(callsOf('get_logs')).toHaveLength(1)
    emit('log-entry', entry(3))
    await nextFrame()
    expect(store.logs.at(-1)?.message).toBe('entry 3')
  })

  it('sorts the stored entries once by time, equal times keeping their order', async () => {
    handle('get_logs', [
      entry(5),
      entry(1, { message: 'first of two' }),
      entry(1, { message: 'second of two' }),
      entry(3),
    ])
    handle('get_log_file_path', null)
    const store = useLogsStore()
    await store.started
    expect(store.logs.map((e) => e.message)).toEqual([
      'first of two',
      'second of two',
      'entry 3',
      'entry 5',
    ])
  })

  it('applies a burst of live entries in one update, appended with ids of their own', async () => {
    handle('get_logs', [entry(1), entry(2)])
    handle('get_log_file_path', null)
    const store = useLogsStore()
    await store.started
    const before = store.logs
    let updates = 0
    watch(
      () => store.logs,
      () => updates++,
      { flush: 'sync' },
    )
    // Live entries may carry an older time than the stored ones: they still go last.
    for (let n = 0; n < 50; n++) emit('log-entry', entry(900 - n))
    expect(updates).toBe(0)
    await nextFrame()
    expect(updates).toBe(1)
    expect(store.logs).toHaveLength(52)
    expect(store.logs.slice(2).map((e) => e.message)).toEqual(
      Array.from({ length: 50 }, (_, n) => `entry ${900 - n}`),
    )
    // The rows that were there keep their objects and ids; every id is new and distinct.
    expect(store.logs.slice(0, 2)).toEqual(before)
    expect(store.logs[0]).toBe(before[0])
    expect(new Set(store.logs.map((e) => e.id)).size).toBe(52)
  })

  it('while entries stream in, takes them at most every interval; a quiet list shows the next at once', async () => {
    vi.useFakeTimers({
      toFake: [
        'setTimeout',
        'clearTimeout',
        'requestAnimationFrame',
        'cancelAnimationFrame',
        'Date',
      ],
    })
    try {
      handle('get_logs', [])
      handle('get_log_file_path', null)
      const store = useLogsStore()
      await store.started
      const shown = () => store.logs.map((e) => e.message)
      emit('log-entry', entry(1))
      await vi.advanceTimersByTimeAsync(20)
      expect(shown()).toEqual(['entry 1'])
      // A stream: one entry every 10 ms. Nothing more shows before the interval is over.
      for (let n = 2; n <= 20; n++) {
        emit('log-entry', entry(n))
        await vi.advanceTimersByTimeAsync(10)
      }
      expect(shown()).toEqual(['entry 1'])
      await vi.advanceTimersByTimeAsync(MIN_UPDATE_INTERVAL_MS)
      expect(shown()).toHaveLength(20)
      // Quiet for a while: the next entry is shown at the next frame again.
      await vi.advanceTimersByTimeAsync(2 * MIN_UPDATE_INTERVAL_MS)
      emit('log-entry', entry(21))
      await vi.advanceTimersByTimeAsync(20)
      expect(shown().at(-1)).toBe('entry 21')
    } finally {
      vi.useRealTimers()
    }
  })

  it('keeps only the newest 1000 entries', async () => {
    handle(
      'get_logs',
      Array.from({ length: MAX_LOG_ENTRIES }, (_, i) => entry(i)),
    )
    handle('get_log_file_path', null)
    const store = useLogsStore()
    await store.started
    const firstIds = store.logs.slice(1, 3).map((e) => e.id)
    emit('log-entry', entry(5000))
    await nextFrame()
    expect(store.logs).toHaveLength(MAX_LOG_ENTRIES)
    expect(store.logs.slice(0, 2).map((e) => e.id)).toEqual(firstIds)
    expect(store.logs[0].message).toBe('entry 1')
    expect(store.logs.at(-1)?.message).toBe('entry 5000')
  })

  it('survives failed reads and keeps the list when clearing fails', async () => {
    fail('get_logs', 'unreadable')
    fail('get_log_file_path', 'gone')
    const store = useLogsStore()
    await store.started
    expect(store.isLoading).toBe(false)
    expect(store.logFilePath).toBeNull()
    expect(console.error).toHaveBeenCalledWith('Failed to fetch logs:', 'unreadable')
    expect(console.error).toHaveBeenCalledWith('Failed to get log file path:', 'gone')

    emit('log-entry', entry(1))
    await nextFrame()
    fail('clear_logs', 'Failed to clear logs: Permission denied (os error 13)')
    await expect(store.clearLogs()).rejects.toMatch('Permission denied')
    expect(store.logs).toHaveLength(1)

    handle('clear_logs', null)
    await store.clearLogs()
    expect(store.logs).toEqual([])
  })
})
