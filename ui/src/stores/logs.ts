// The event log as the Logs page shows it: the stored entries followed by
// live "log-entry" events, at most 1000. Started on first use and kept for the
// life of the window, so later visits see the same, live list.
//
// A busy server sends dozens of entries a second. Each entry gets a number of
// its own when it arrives (rows keep their identity as others come and go),
// live entries are appended, never sorted in, and a burst is applied in one
// update per frame. While entries stream in, the list takes them at most every
// MIN_UPDATE_INTERVAL_MS: each update redraws the rows in view, which costs a
// busy machine tens of milliseconds, and a key press waits behind it.
import { defineStore } from 'pinia'
import { ref, shallowRef } from 'vue'
import { invoke, listen, type Unlisten } from '@/lib/ipc'
import type { LogEntry } from './types'

export const MAX_LOG_ENTRIES = 1000

/** An entry as the page keeps it: `id` is unique for the life of the window. */
export interface LogRow extends LogEntry {
  id: number
}

// A page in the background gets no frames; the timer still applies the burst, later.
const FALLBACK_DELAY_MS = 100
export const MIN_UPDATE_INTERVAL_MS = 250

export const useLogsStore = defineStore('logs', () => {
  /** Oldest first, in arrival order; replaced (never mutated) on every change. */
  const logs = shallowRef<readonly LogRow[]>([])
  const isLoading = ref(false)
  const logFilePath = ref<string | null>(null)
  let unlisten: Unlisten | null = null
  let nextId = 1
  let pending: LogRow[] = []
  let frame: number | undefined
  let timer: ReturnType<typeof setTimeout> | undefined
  let scheduled = false
  let lastUpdate = -Infinity

  const withId = (entry: LogEntry): LogRow => ({ ...entry, id: nextId++ })
  const newest = (rows: readonly LogRow[]): readonly LogRow[] =>
    rows.length > MAX_LOG_ENTRIES ? rows.slice(rows.length - MAX_LOG_ENTRIES) : rows

  /** Applies the entries that arrived since the last update. */
  function flush(): void {
    if (frame !== undefined) cancelAnimationFrame(frame)
    clearTimeout(timer)
    frame = timer = undefined
    scheduled = false
    if (!pending.length) return
    const arrived = pending
    pending = []
    lastUpdate = Date.now()
    logs.value = newest(logs.value.concat(arrived))
  }

  // The update is due: at the next frame, or after the fallback delay when no frame comes.
  function flushAtNextFrame(): void {
    timer = setTimeout(flush, FALLBACK_DELAY_MS)
    if (typeof requestAnimationFrame === 'function') frame = requestAnimationFrame(flush)
  }

  function schedule(): void {
    if (scheduled) return
    scheduled = true
    const wait = lastUpdate + MIN_UPDATE_INTERVAL_MS - Date.now()
    if (wait > 0) timer = setTimeout(flushAtNextFrame, wait)
    else flushAtNextFrame()
  }

  function setupLogListener(): void {
    if (unlisten) return
    unlisten = listen<LogEntry>('log-entry', (entry) => {
      pending.push(withId(entry))
      if (pending.length > MAX_LOG_ENTRIES) pending.splice(0, pending.length - MAX_LOG_ENTRIES)
      schedule()
    })
  }

  async function fetchLogs(): Promise<void> {
    isLoading.value = true
    try {
      const stored = await invoke<LogEntry[]>('get_logs')
      // The file is read once: sorting it here (stable, so equal times keep their
      // order) is the only sort the list ever gets.
      const sorted = [...stored].sort((a, b) =>
        a.timestamp < b.timestamp ? -1 : a.timestamp > b.timestamp ? 1 : 0,
      )
      // Entries that arrived while the file was read are in it already.
      pending = []
      flush()
      logs.value = newest(sorted.map(withId))
    } catch (error) {
      console.error('Failed to fetch logs:', error)
    } finally {
      isLoading.value = false
    }
  }

  async function clearLogs(): Promise<void> {
    try {
      await invoke('clear_logs')
      pending = []
      flush()
      logs.value = []
    } catch (error) {
      console.error('Failed to clear logs:', error)
      throw error
    }
  }

  async function fetchLogFilePath(): Promise<void> {
    try {
      logFilePath.value = await invoke<string | null>('get_log_file_path')
    } catch (error) {
      console.error('Failed to get log file path:', error)
    }
  }

  const started: Promise<void> = (async () => {
    setupLogListener()
    await fetchLogs()
    await fetchLogFilePath()
  })()

  return { logs, isLoading, logFilePath, fetchLogs, clearLogs, setupLogListener, flush, started }
})
