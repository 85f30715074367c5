import { beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createPinia } from 'pinia'
import { callsOf, emit, fail, handle, listenerCount, resetIpc } from '@/test/fakeIpc'
import { resetToasts, toast } from '@/test/toastMock'
import { settle } from '@/test/flush'
import Switch from '@/components/Switch/Switch.vue'
import WyomingSettings from './WyomingSettings.vue'

vi.mock('@/lib/ipc', () => import('@/test/fakeIpc'))
vi.mock('@/lib/toast', () => import('@/test/toastMock'))

const stopped = { running: false, host: null, port: null, discovery: false }

async function open(
  settings = { enabled: true, port: 10300, network: false },
): Promise<VueWrapper> {
  handle('get_wyoming_settings', settings)
  handle('get_wyoming_status', stopped)
  handle('get_app_state', {
    settings: { default_voice: '', default_speed: 1, port: 4100, delete_files_on_remove: true },
    server_status: 'Running',
  })
  const w = mount(WyomingSettings, {
    attachTo: document.body,
    global: { plugins: [createPinia()] },
  })
  await settle()
  return w
}

const switches = (w: VueWrapper) => w.findAllComponents(Switch)
const statusLine = (w: VueWrapper) => w.get('[data-testid="wyoming-status"]').text()

beforeEach(() => {
  resetIpc()
  resetToasts()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

describe('Home Assistant (Wyoming) card', () => {
  it('shows the stored settings and saves all three fields', async () => {
    const w = await open()
    expect(switches(w).map((s) => s.props('modelValue'))).toEqual([true, false])
    expect((w.get('#wyoming-port').element as HTMLInputElement).value).toBe('10300')

    handle('set_wyoming_settings', null)
    switches(w)[1].vm.$emit('update:modelValue', true)
    await w.get('#wyoming-port').setValue('10400')
    await w.get('[data-testid="save-wyoming"]').trigger('click')
    await settle()
    expect(callsOf('set_wyoming_settings').map((c) => c.args)).toEqual([
      { settings: { enabled: true, port: 10400, network: true } },
    ])
    expect(toast.show).toHaveBeenCalledWith('Settings saved', expect.any(String))
  })

  it('refuses a port out of range under the field and keeps Save disabled', async () => {
    const w = await open()
    await w.get('#wyoming-port').setValue('80')
    expect(w.get('[role="alert"]').text()).toBe('Enter a port from 1024 to 65535')
    expect(w.get('#wyoming-port').attributes('aria-invalid')).toBe('true')
    expect(w.get('[data-testid="save-wyoming"]').attributes('disabled')).toBeDefined()
    expect(callsOf('set_wyoming_settings')).toEqual([])
  })

  it('reports a refused save in a toast and under the port', async () => {
    const w = await open()
    fail('set_wyoming_settings', 'settings: invalid value for `port`')
    await w.get('[data-testid="save-wyoming"]').trigger('click')
    await settle()
    expect(toast.error).toHaveBeenCalledWith(
      'Failed to save settings',
      'settings: invalid value for `port`',
    )
    expect(w.get('[role="alert"]').text()).toBe('settings: invalid value for `port`')
  })

  it("refuses the server's own port under the field", async () => {
    const w = await open()
    await w.get('#wyoming-port').setValue('4100')
    expect(w.get('[role="alert"]').text()).toBe("Port 4100 is the server's port; choose another")
    expect(w.get('[data-testid="save-wyoming"]').attributes('disabled')).toBeDefined()
  })

  it('reports a service that did not start in the card and in an error toast', async () => {
    const w = await open()
    const reason = 'Port 10300 is already in use'
    handle('set_wyoming_settings', { ...stopped, error: reason })
    await w.get('[data-testid="save-wyoming"]').trigger('click')
    await settle()
    expect(toast.error).toHaveBeenCalledWith(
      'Settings saved, but the service did not start',
      reason,
    )
    expect(toast.show).not.toHaveBeenCalled()
    expect(statusLine(w)).toBe(`Not running: ${reason}`)
    // A later start clears it.
    emit('wyoming-status', { running: true, host: '127.0.0.1', port: 10300, discovery: false })
    await settle()
    expect(statusLine(w)).toBe('Running on port 10300 (this machine only)')
  })

  it('follows the service status events and stops listening when closed', async () => {
    const w = await open()
    expect(statusLine(w)).toBe('Not running')
    emit('wyoming-status', { running: true, host: '0.0.0.0', port: 10300, discovery: true })
    await settle()
    expect(statusLine(w)).toBe(
      'Running on port 10300 (all network interfaces, announced to Home Assistant)',
    )
    emit('wyoming-status', { running: true, host: '127.0.0.1', port: 10300, discovery: false })
    await settle()
    expect(statusLine(w)).toBe('Running on port 10300 (this machine only)')
    w.unmount()
    expect(listenerCount('wyoming-status')).toBe(0)
  })

  it('labels every control for assistive technology', async () => {
    const w = await open()
    for (const id of ['wyoming-enabled', 'wyoming-port', 'wyoming-network']) {
      expect(w.find(`label[for="${id}"]`).exists()).toBe(true)
      expect(w.get(`#${id}`).attributes('aria-describedby')).toContain(`${id}-help`)
    }
    w.unmount()
  })
})
