import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { callsOf, emit, fail, handle, resetIpc } from '@/test/fakeIpc'
import { MAX_LOG_ENTRIES, useLogsStore } from './logs'
import type { LogEntry } from './types'

vi.mock('@/lib/ipc', () => import('@/test/fakeIpc'))

export function entry(n: number, extra: Partial<LogEntry> = {}): LogEntry {
  const ms = String(n % 1000).padStart(3, '0')
  return { timestamp: `2025-03-04 09:15:02.${ms}`, level: 'Info', category: 'System', message: `entry ${n}`, details: null, ...extra }
}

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
    expect(store.logs.at(-1)?.message).toBe('entry 3')
  })

  it('keeps only the newest 1000 entries', async () => {
    handle('get_logs', Array.from({ length: MAX_LOG_ENTRIES }, (_, i) => entry(i)))
    handle('get_log_file_path', null)
    const store = useLogsStore()
    await store.started
    emit('log-entry', entry(5000))
    expect(store.logs).toHaveLength(MAX_LOG_ENTRIES)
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
    fail('clear_logs', 'Failed to clear logs: Permission denied (os error 13)')
    await expect(store.clearLogs()).rejects.toMatch('Permission denied')
    expect(store.logs).toHaveLength(1)

    handle('clear_logs', null)
    await store.clearLogs()
    expect(store.logs).toEqual([])
  })
})
