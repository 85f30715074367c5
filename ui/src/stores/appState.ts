// The window's shared application state: a mirror of the core's AppState plus
// the TTS start-up status. One instance per window; every page reads it.
//
// The first use of the store subscribes to "state-changed" and then fetches the
// state, once, as one shared promise (`ready()`).
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { invoke, listen, type Unlisten } from '@/lib/ipc'
import { errorText } from '@/lib/errors'
import { noteDownload, type SeenDownload } from '@/lib/setupFailure'
import type {
  AppSettings,
  AppState,
  SetupProgress,
  TtsFailure,
  TtsInitPhase,
  TtsStatus,
} from './types'

export function defaultAppState(): AppState {
  return {
    settings: { default_voice: '', default_speed: 1, port: 3000, delete_files_on_remove: true },
    server_status: 'Stopped',
  }
}

export const useAppStateStore = defineStore('appState', () => {
  const state = ref<AppState>(defaultAppState())
  const isLoading = ref(false)
  const ttsStatus = ref<TtsStatus>('idle')
  const ttsError = ref<string | null>(null)
  const ttsInitPhase = ref<TtsInitPhase>('InstallingDependencies')
  /** The latest numbers of the step under way; cleared when an initialisation starts. */
  const ttsProgress = ref<SetupProgress | null>(null)
  /** Advice, pip's last lines and whether Retry can help, after a failure. */
  const ttsFailure = ref<TtsFailure | null>(null)
  /** The files the set-up reported downloading in this window, with their sizes. */
  const ttsDownloads = ref<SeenDownload[]>([])
  /** An initialisation has failed since the engine was last ready: the window runs without speech. */
  const ttsUnavailable = ref(false)

  const serverStatus = computed(() => state.value.server_status)
  const settings = computed(() => state.value.settings)
  const isServerRunning = computed(() => state.value.server_status === 'Running')
  const isServerStopped = computed(() => state.value.server_status === 'Stopped')
  const isTtsReady = computed(() => ttsStatus.value === 'ready')
  const isTtsInitializing = computed(() => ttsStatus.value === 'initializing')
  /** Why an action that needs speech cannot run now; null when it can. */
  const speechBlockedReason = computed(() => {
    if (ttsStatus.value === 'initializing') return 'The speech engine is starting.'
    if (ttsStatus.value === 'error') {
      return 'The speech engine is unavailable: it failed to start. See the message at the top of the window.'
    }
    return null
  })

  let stateUnlisten: Unlisten | null = null
  let phaseUnlisten: Unlisten | null = null
  let progressUnlisten: Unlisten | null = null
  let readyPromise: Promise<void> | null = null

  async function fetchState(): Promise<void> {
    isLoading.value = true
    try {
      state.value = await invoke<AppState>('get_app_state')
    } catch (error) {
      console.error('Failed to fetch app state:', error)
    } finally {
      isLoading.value = false
    }
  }

  async function updateSettings(partial: Partial<AppSettings>): Promise<void> {
    const next: AppSettings = { ...state.value.settings, ...partial }
    try {
      await invoke('set_settings', { settings: next })
      state.value = { ...state.value, settings: next }
    } catch (error) {
      console.error('Failed to update settings:', error)
      throw error
    }
  }

  function serverCommand(command: string, failure: string) {
    return async (): Promise<void> => {
      try {
        await invoke(command)
      } catch (error) {
        console.error(failure, error)
        throw error
      }
    }
  }
  const startServer = serverCommand('start_server', 'Failed to start server:')
  const stopServer = serverCommand('stop_server', 'Failed to stop server:')
  const restartServer = serverCommand('restart_server', 'Failed to restart server:')

  function onPhase(phase: TtsInitPhase): void {
    ttsInitPhase.value = phase
    if (phase === 'Ready') markReady()
  }

  function markReady(): void {
    ttsStatus.value = 'ready'
    ttsUnavailable.value = false
  }

  /** Brings the TTS engine up; true when it is ready. Only one run at a time. */
  async function initializeTts(): Promise<boolean> {
    if (ttsStatus.value === 'ready') return true
    if (ttsStatus.value === 'initializing') return false
    ttsStatus.value = 'initializing'
    ttsInitPhase.value = 'InstallingDependencies'
    ttsError.value = null
    ttsProgress.value = null
    ttsFailure.value = null
    if (!phaseUnlisten) phaseUnlisten = listen<TtsInitPhase>('tts-init-phase', onPhase)
    if (!progressUnlisten) {
      progressUnlisten = listen<SetupProgress>('tts-init-progress', (progress) => {
        ttsProgress.value = progress
        ttsDownloads.value = noteDownload(ttsDownloads.value, progress)
      })
    }
    try {
      await invoke('initialize_tts')
      markReady()
      return true
    } catch (error) {
      try {
        ttsFailure.value = await invoke<TtsFailure | null>('get_tts_failure')
      } catch {
        ttsFailure.value = null // an older core: the error text alone
      }
      ttsStatus.value = 'error'
      ttsUnavailable.value = true
      ttsError.value = errorText(error)
      console.error('Failed to initialize TTS:', error)
      return false
    }
  }

  async function setupStateListener(): Promise<void> {
    if (stateUnlisten) return
    stateUnlisten = listen<AppState>('state-changed', (payload) => {
      state.value = payload
    })
  }

  function cleanupStateListener(): void {
    stateUnlisten?.()
    stateUnlisten = null
    phaseUnlisten?.()
    phaseUnlisten = null
    progressUnlisten?.()
    progressUnlisten = null
  }

  /** Resolves once the subscription exists and the first fetch has run. */
  function ready(): Promise<void> {
    readyPromise ??= (async () => {
      await setupStateListener()
      await fetchState()
    })()
    return readyPromise
  }

  // The first use of the store in a window starts it.
  void ready()

  return {
    state,
    isLoading,
    ttsStatus,
    ttsError,
    ttsInitPhase,
    ttsProgress,
    ttsFailure,
    ttsDownloads,
    ttsUnavailable,
    serverStatus,
    settings,
    isServerRunning,
    isServerStopped,
    isTtsReady,
    isTtsInitializing,
    speechBlockedReason,
    fetchState,
    updateSettings,
    startServer,
    stopServer,
    restartServer,
    initializeTts,
    setupStateListener,
    cleanupStateListener,
    ready,
  }
})
