import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createPinia } from 'pinia'
import { callsOf, emit, fail, handle, resetIpc } from '@/test/fakeIpc'
import { settle } from '@/test/flush'
import type { ServerStatus as Status } from '@/stores/types'
import ServerStatus from './ServerStatus.vue'

vi.mock('@/lib/ipc', () => import('@/test/fakeIpc'))

const settings = { default_voice: '', default_speed: 1, port: 3000, delete_files_on_remove: true }
let wrapper: VueWrapper | null = null

async function openMenu(status: Status): Promise<VueWrapper> {
  handle('get_app_state', { settings, server_status: status })
  wrapper = mount(ServerStatus, { global: { plugins: [createPinia()] }, attachTo: document.body })
  await settle()
  const trigger = wrapper.get('[data-testid="server-status"]')
  await trigger.trigger('keydown', { key: 'Enter' })
  await settle()
  return wrapper
}

function menuItems(): Record<string, boolean> {
  const items = [...document.body.querySelectorAll('[role="menuitem"]')]
  return Object.fromEntries(
    items.map((i) => [i.textContent!.trim(), i.hasAttribute('data-disabled')]),
  )
}

beforeEach(() => {
  resetIpc()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
})

describe('server control', () => {
  it.each([
    [
      'Running',
      'Server running',
      { 'Start server': true, 'Stop server': false, 'Restart server': false },
    ],
    [
      'Starting',
      'Starting...',
      { 'Start server': true, 'Stop server': true, 'Restart server': true },
    ],
    [
      'Stopping',
      'Stopping...',
      { 'Start server': true, 'Stop server': true, 'Restart server': true },
    ],
    [
      'Stopped',
      'Server stopped',
      { 'Start server': false, 'Stop server': true, 'Restart server': true },
    ],
  ] as const)(
    '%s shows %j and enables the right items (true = disabled)',
    async (status, label, disabled) => {
      const w = await openMenu(status)
      expect(w.get('[data-testid="server-status"]').text()).toBe(label)
      expect(w.find('[role="status"]').exists()).toBe(
        status === 'Starting' || status === 'Stopping',
      )
      expect(menuItems()).toEqual(disabled)
    },
  )

  it('starts the server from the menu and follows "state-changed"; a failure stays quiet', async () => {
    const w = await openMenu('Stopped')
    fail('start_server', 'refused')
    ;(document.body.querySelector('[role="menuitem"]') as HTMLElement).click()
    await settle()
    expect(callsOf('start_server')).toHaveLength(1)
    expect(console.error).toHaveBeenCalledWith('Failed to start server:', 'refused')
    emit('state-changed', { settings, server_status: 'Running' })
    await settle()
    expect(w.get('[data-testid="server-status"]').text()).toBe('Server running')
  })
})
