import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { nextTick } from 'vue'
import { callsOf, deferred, emit, fail, handle, listenerCount, resetIpc } from '@/test/fakeIpc'
import { useAppStateStore } from './appState'
import type { AppState } from './types'

vi.mock('@/lib/ipc', () => import('@/test/fakeIpc'))

const running: AppState = {
  settings: {
    default_voice: 'bf_emma',
    default_speed: 1.25,
    port: 4000,
    delete_files_on_remove: false,
  },
  server_status: 'Running',
}

beforeEach(() => {
  resetIpc()
  setActivePinia(createPinia())
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

describe('app state store start-up', () => {
  it('subscribes, then fetches once, however many users start at the same time', async () => {
    const answer = deferred<AppState>('get_app_state')
    const a = useAppStateStore()
    const b = useAppStateStore()
    const both = Promise.all([a.ready(), b.ready(), a.ready()])
    expect(listenerCount('state-changed')).toBe(1)
    await nextTick()
    expect(a.isLoading).toBe(true)
    expect(a.state.server_status).toBe('Stopped')
    expect(a.settings).toEqual({
      default_voice: '',
      default_speed: 1,
      port: 3000,
      delete_files_on_remove: true,
    })
    answer.resolve(running)
    await both
    expect(callsOf('get_app_state')).toHaveLength(1)
    expect(a.isLoading).toBe(false)
    expect(a.state).toEqual(running)
    expect(a.isServerRunning).toBe(true)
    expect(a.isServerStopped).toBe(false)
  })

  it('keeps the defaults when the fetch fails, writing only to the console', async () => {
    fail('get_app_state', 'boom')
    const store = useAppStateStore()
    await store.ready()
    expect(store.serverStatus).toBe('Stopped')
    expect(store.isLoading).toBe(false)
    expect(console.error).toHaveBeenCalledWith('Failed to fetch app state:', 'boom')
  })

  it('takes whichever of event and fetch result came last', async () => {
    const answer = deferred<AppState>('get_app_state')
    const store = useAppStateStore()
    emit('state-changed', { ...running, server_status: 'Starting' })
    expect(store.serverStatus).toBe('Starting')
    answer.resolve(running)
    await store.ready()
    expect(store.serverStatus).toBe('Running')
    emit('state-changed', { ...running, server_status: 'Stopping' })
    expect(store.serverStatus).toBe('Stopping')
  })
})

describe('settings and server operations', () => {
  it('sends the current settings overlaid with the change and keeps them on success', async () => {
    handle('get_app_state', running)
    handle('set_settings', null)
    const store = useAppStateStore()
    await store.ready()
    await store.updateSettings({ port: 5000 })
    expect(callsOf('set_settings')[0].args).toEqual({
      settings: { ...running.settings, port: 5000 },
    })
    expect(store.settings.port).toBe(5000)
    expect(store.serverStatus).toBe('Running')
  })

  it('rethrows a refused update and keeps the old settings', async () => {
    handle('get_app_state', running)
    fail('set_settings', 'invalid args `settings` for command `set_settings`')
    const store = useAppStateStore()
    await store.ready()
    await expect(store.updateSettings({ port: 70000 })).rejects.toMatch('invalid args')
    expect(store.settings.port).toBe(4000)
    expect(console.error).toHaveBeenCalledWith('Failed to update settings:', expect.any(String))
  })

  it.each([
    ['startServer', 'start_server', 'Failed to start server:'],
    ['stopServer', 'stop_server', 'Failed to stop server:'],
    ['restartServer', 'restart_server', 'Failed to restart server:'],
  ] as const)('%s invokes %s and rethrows failures', async (operation, command, consoleText) => {
    handle('get_app_state', running)
    handle(command, null)
    const store = useAppStateStore()
    await store[operation]()
    expect(callsOf(command)).toHaveLength(1)
    fail(command, 'down')
    await expect(store[operation]()).rejects.toBe('down')
    expect(console.error).toHaveBeenCalledWith(consoleText, 'down')
  })
})

describe('TTS initialisation', () => {
  it('follows the phases and runs only once at a time', async () => {
    handle('get_app_state', running)
    const init = deferred('initialize_tts')
    const store = useAppStateStore()
    const first = store.initializeTts()
    expect(store.ttsStatus).toBe('initializing')
    expect(store.isTtsInitializing).toBe(true)
    expect(store.ttsInitPhase).toBe('InstallingDependencies')
    expect(await store.initializeTts()).toBe(false)
    expect(callsOf('initialize_tts')).toHaveLength(1)
    emit('tts-init-phase', 'InitializingPipeline')
    expect(store.ttsInitPhase).toBe('InitializingPipeline')
    expect(store.ttsStatus).toBe('initializing')
    emit('tts-init-phase', 'Ready')
    expect(store.ttsStatus).toBe('ready')
    init.resolve(null)
    expect(await first).toBe(true)
    expect(await store.initializeTts()).toBe(true)
    expect(callsOf('initialize_tts')).toHaveLength(1)
  })

  it('records the error text and starts afresh on retry', async () => {
    handle('get_app_state', running)
    fail('initialize_tts', 'Failed to create virtual environment: exit status 1')
    const store = useAppStateStore()
    expect(await store.initializeTts()).toBe(false)
    expect(store.ttsStatus).toBe('error')
    expect(store.ttsError).toBe('Failed to create virtual environment: exit status 1')
    expect(console.error).toHaveBeenCalledWith('Failed to initialize TTS:', expect.anything())

    emit('tts-init-phase', 'InitializingPipeline')
    fail('initialize_tts', new Error('second failure'))
    const retry = store.initializeTts()
    expect(store.ttsStatus).toBe('initializing')
    expect(store.ttsError).toBeNull()
    expect(store.ttsInitPhase).toBe('InstallingDependencies')
    await retry
    expect(store.ttsError).toBe('second failure')
    expect(listenerCount('tts-init-phase')).toBe(1)
  })

  it('cleanup removes both subscriptions', async () => {
    handle('get_app_state', running)
    handle('initialize_tts', null)
    const store = useAppStateStore()
    await store.ready()
    await store.initializeTts()
    store.cleanupStateListener()
    expect(listenerCount('state-changed')).toBe(0)
    expect(listenerCount('tts-init-phase')).toBe(0)
    emit('state-changed', { ...running, server_status: 'Stopped' })
    await nextTick()
    expect(store.serverStatus).toBe('Running')
  })
})
