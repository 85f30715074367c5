import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createPinia } from 'pinia'
import { TooltipProvider } from 'reka-ui'
import { defineComponent, h } from 'vue'
import { callsOf, emit, fail, handle, resetIpc } from '@/test/fakeIpc'
import { resetToasts, toast } from '@/test/toastMock'
import { settle } from '@/test/flush'
import type { AppState } from '@/stores/types'
import ConnectPrograms from './ConnectPrograms.vue'

vi.mock('@/lib/ipc', () => import('@/test/fakeIpc'))
vi.mock('@/lib/toast', () => import('@/test/toastMock'))

const state = (port: number): AppState => ({
  settings: { default_voice: '', default_speed: 1, port, delete_files_on_remove: true },
  server_status: 'Running',
})
let wrapper: VueWrapper | null = null
const copied: string[] = []

async function open(key: string | null, port = 4100): Promise<VueWrapper> {
  handle('get_app_state', state(port))
  handle('get_api_key', key)
  handle('get_server_network', true)
  const Host = defineComponent({ render: () => h(TooltipProvider, null, () => h(ConnectPrograms)) })
  wrapper = mount(Host, { attachTo: document.body, global: { plugins: [createPinia()] } })
  await settle()
  return wrapper
}
const get = (w: VueWrapper, id: string) => w.get(`[data-testid="${id}"]`)
const keyField = (w: VueWrapper) => get(w, 'api-key').element as HTMLInputElement

beforeEach(() => {
  resetIpc()
  resetToasts()
  copied.length = 0
  Object.defineProperty(navigator, 'clipboard', {
    configurable: true,
    value: { writeText: async (text: string) => void copied.push(text) },
  })
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
})

describe('connect other programs', () => {
  it('shows and copies the base URL of the saved port, and follows a new port', async () => {
    const w = await open(null)
    expect((get(w, 'base-url').element as HTMLInputElement).value).toBe('http://localhost:4100/v1')
    expect(get(w, 'client-hints').text()).toContain(
      'endpoint http://localhost:4100/v1/audio/speech',
    )
    await get(w, 'copy-base-url').trigger('click')
    await settle()
    expect(copied).toEqual(['http://localhost:4100/v1'])
    emit('state-changed', state(5200))
    await settle()
    expect((get(w, 'base-url').element as HTMLInputElement).value).toBe('http://localhost:5200/v1')
  })

  it("shows the running server's port and who can reach it, not the saved settings", async () => {
    const w = await open(null, 4100)
    const listen = (host: string, port: number) =>
      emit('state-changed', { ...state(4100), listening: { host, port } })
    listen('0.0.0.0', 3111)
    await settle()
    expect((get(w, 'base-url').element as HTMLInputElement).value).toBe('http://localhost:3111/v1')
    expect(get(w, 'server-reach').text()).toContain('Other devices on your network can reach')
    expect(w.text()).toContain('or on another device on your network may use the server')
    listen('127.0.0.1', 3111)
    await settle()
    expect(get(w, 'server-reach').text()).toBe(
      'Only programs on this machine can reach this server.',
    )
    expect(w.text()).toContain('every program on this machine may use the server')
  })

  it('stores the network switch, and puts it back when the core refuses', async () => {
    const w = await open(null)
    handle('set_server_network', null)
    await get(w, 'server-network').trigger('click')
    await settle()
    expect(callsOf('set_server_network').map((c) => c.args)).toEqual([{ network: false }])
    expect(get(w, 'server-network').attributes('data-state')).toBe('unchecked')
    expect(w.text()).toContain('takes effect the next time the server starts')

    fail('set_server_network', 'Failed to save settings to store: Permission denied')
    await get(w, 'server-network').trigger('click')
    await settle()
    expect(get(w, 'server-network').attributes('data-state')).toBe('unchecked')
    expect(toast.error).toHaveBeenCalledWith(
      'Failed to save settings',
      'Failed to save settings to store: Permission denied',
    )
  })

  it('keeps a stored key masked until revealed, and copies it', async () => {
    const w = await open('ostrel-stored')
    expect(keyField(w).type).toBe('password')
    expect(keyField(w).value).toBe('ostrel-stored')
    const reveal = get(w, 'reveal-api-key')
    expect(reveal.attributes('aria-label')).toBe('Show API key')
    await reveal.trigger('click')
    expect(keyField(w).type).toBe('text')
    expect(reveal.attributes('aria-pressed')).toBe('true')
    await get(w, 'copy-api-key').trigger('click')
    await settle()
    expect(copied).toEqual(['ostrel-stored'])
  })

  it('generates a key and shows it, then clears it', async () => {
    const w = await open(null)
    expect(w.find('[data-testid="api-key"]').exists()).toBe(false)
    expect(w.find('[data-testid="clear-api-key"]').exists()).toBe(false)
    handle('generate_api_key', 'ostrel-new')
    await get(w, 'generate-api-key').trigger('click')
    await settle()
    expect(keyField(w).value).toBe('ostrel-new')
    expect(keyField(w).type).toBe('text')

    handle('clear_api_key', null)
    await get(w, 'clear-api-key').trigger('click')
    await settle()
    expect(callsOf('clear_api_key')).toHaveLength(1)
    expect(w.find('[data-testid="api-key"]').exists()).toBe(false)
  })

  it('reports a key the core could not save and shows none', async () => {
    const w = await open(null)
    fail('generate_api_key', 'Failed to save the API key: Permission denied')
    await get(w, 'generate-api-key').trigger('click')
    await settle()
    expect(w.find('[data-testid="api-key"]').exists()).toBe(false)
    expect(toast.error).toHaveBeenCalledWith(
      'Failed to change the API key',
      'Failed to save the API key: Permission denied',
    )
  })
})
