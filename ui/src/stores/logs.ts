// The event log as the Logs page shows it: the stored entries followed by
// live "log-entry" events, at most 1000. Started on first use and kept for the
// life of the window, so later visits see the same, live list.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { invoke, listen, type Unlisten } from '@/lib/ipc'
import type { LogEntry } from './types'

export const MAX_LOG_ENTRIES = 1000

export const useLogsStore = defineStore('logs', () => {
  const logs = ref<LogEntry[]>([])
  const isLoading = ref(false)
  const logFilePath = ref<string | null>(null)
  let unlisten: Unlisten | null = null

  function setupLogListener(): void {
    if (unlisten) return
    unlisten = listen<LogEntry>('log-entry', (entry) => {
      const next = [...logs.value, entry]
      logs.value = next.length > MAX_LOG_ENTRIES ? next.slice(next.length - MAX_LOG_ENTRIES) : next
    })
  }

  async function fetchLogs(): Promise<void> {
    isLoading.value = true
    try {
      logs.value = await invoke<LogEntry[]>('get_logs')
    } catch (error) {
      console.error('Failed to fetch logs:', error)
    } finally {
      isLoading.value = false
    }
  }

  async function clearLogs(): Promise<void> {
    try {
      await invoke('clear_logs')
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

  return { logs, isLoading, logFilePath, fetchLogs, clearLogs, setupLogListener, started }
})
