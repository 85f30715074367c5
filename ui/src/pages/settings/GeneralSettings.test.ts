import { beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createPinia } from 'pinia'
import { callsOf, deferred, emit, fail, handle, resetIpc } from '@/test/fakeIpc'
import { resetToasts, toast } from '@/test/toastMock'
import { settle } from '@/test/flush'
import SpeedSelect from '@/components/SpeedSelect/SpeedSelect.vue'
import Switch from '@/components/Switch/Switch.vue'
import VoiceSelect from '@/components/VoiceSelect/VoiceSelect.vue'
import type { AppSettings, AppState } from '@/stores/types'
import GeneralSettings from './GeneralSettings.vue'

vi.mock('@/lib/ipc', () => import('@/test/fakeIpc'))
vi.mock('@/lib/toast', () => import('@/test/toastMock'))

const stored: AppSettings = {
  default_voice: 'bf_emma',
  default_speed: 1.5,
  port: 4100,
  delete_files_on_remove: true,
}
const stateWith = (settings: AppSettings): AppState => ({ settings, server_status: 'Stopped' })

async function open(settings: Partial<AppSettings> | null = stored): Promise<VueWrapper> {
  if (settings) handle('get_app_state', stateWith(settings as AppSettings))
  else deferred('get_app_state')
  const w = mount(GeneralSettings, { global: { plugins: [createPinia()] } })
  await settle()
  return w
}

function form(w: VueWrapper) {
  return {
    voice: w.findComponent(VoiceSelect).props('modelValue'),
    speed: w.findComponent(SpeedSelect).props('modelValue'),
    port: (w.find('#server-port').element as HTMLInputElement).value,
    deleteFiles: w.findComponent(Switch).props('modelValue'),
  }
}

const saveButtons = (w: VueWrapper) => [
  w.get('[data-testid="save-defaults"]'),
  w.get('[data-testid="save-files"]'),
]

beforeEach(() => {
  resetIpc()
  resetToasts()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

describe('settings form', () => {
  it('shows the initial values before the first state arrives', async () => {
    const w = await open(null)
    expect(form(w)).toEqual({ voice: '', speed: '1', port: '3000', deleteFiles: true })
  })

  it('treats a missing delete_files_on_remove as on', async () => {
    const w = await open({ default_voice: '', default_speed: 1, port: 3000 })
    expect(form(w).deleteFiles).toBe(true)
  })

  it('is overwritten by every change of the shared settings, discarding edits', async () => {
    const w = await open()
    expect(form(w)).toEqual({ voice: 'bf_emma', speed: '1.5', port: '4100', deleteFiles: true })
    await w.find('#server-port').setValue('5555')
    w.findComponent(Switch).vm.$emit('update:modelValue', false)
    await settle()
    emit('state-changed', stateWith({ ...stored, default_speed: 0.75 }))
    await settle()
    expect(form(w)).toEqual({ voice: 'bf_emma', speed: '0.75', port: '4100', deleteFiles: true })
  })
})

describe('saving', () => {
  it('either button saves all four fields, the speed as a number', async () => {
    const w = await open()
    handle('set_settings', null)
    w.findComponent(Switch).vm.$emit('update:modelValue', false)
    w.findComponent(SpeedSelect).vm.$emit('update:modelValue', '0.75')
    w.findComponent(VoiceSelect).vm.$emit('update:modelValue', 'zm_yunxi')
    await settle()
    await saveButtons(w)[0].trigger('click')
    await settle()
    expect(callsOf('set_settings')[0].args).toEqual({
      settings: {
        default_voice: 'zm_yunxi',
        default_speed: 0.75,
        port: 4100,
        delete_files_on_remove: false,
      },
    })
    expect(toast.show).toHaveBeenCalledWith('Settings saved', 'Your settings have been saved.')
    expect(form(w).speed).toBe('0.75')

    await saveButtons(w)[1].trigger('click')
    await settle()
    expect(callsOf('set_settings')).toHaveLength(2)
    expect(callsOf('set_settings')[1].args).toEqual(callsOf('set_settings')[0].args)
  })

  it('disables both buttons with "Saving..." while a save runs', async () => {
    const w = await open()
    const answer = deferred('set_settings')
    await saveButtons(w)[1].trigger('click')
    for (const button of saveButtons(w)) {
      expect(button.text()).toBe('Saving...')
      expect(button.attributes('disabled')).toBeDefined()
    }
    answer.resolve(null)
    await settle()
    for (const button of saveButtons(w)) {
      expect(button.text()).toBe('Save Changes')
      expect(button.attributes('disabled')).toBeUndefined()
    }
  })

  it('a save the core refuses is reported in a toast and under the port, keeping the edits', async () => {
    const w = await open()
    fail(
      'set_settings',
      'invalid args `settings` for command `set_settings`: invalid value for `port`: expected u16',
    )
    await w.find('#server-port').setValue('5000')
    await saveButtons(w)[0].trigger('click')
    await settle()
    expect(callsOf('set_settings')[0].args).toMatchObject({ settings: { port: 5000 } })
    expect(toast.show).not.toHaveBeenCalled()
    expect(toast.error).toHaveBeenCalledWith(
      'Failed to save settings',
      expect.stringContaining('`port`'),
    )
    expect(w.get('[data-testid="port-error"]').text()).toContain('expected u16')
    expect(form(w).port).toBe('5000')
    // Editing the port again takes the core's complaint away.
    await w.find('#server-port').setValue('5001')
    expect(w.find('[data-testid="port-error"]').exists()).toBe(false)
  })
})

describe('a new port and the running server', () => {
  const running = (status: AppState['server_status'], port: number): AppState => ({
    settings: stored,
    server_status: status,
    listening: { host: '0.0.0.0', port },
  })

  it('refuses the Wyoming port under the field without sending it', async () => {
    const w = await open()
    handle('get_wyoming_settings', { enabled: false, port: 10200, network: false })
    await w.find('#server-port').setValue('10200')
    await saveButtons(w)[0].trigger('click')
    await settle()
    expect(callsOf('set_settings')).toEqual([])
    expect(w.get('[data-testid="port-error"]').text()).toBe(
      'Port 10200 is the Home Assistant (Wyoming) port; choose another',
    )
  })

  it.each([
    ['Running', 4100, 'Restarting the server', 1],
    ['Starting', 4100, 'Restart the server to use the new port', 0],
    ['Running', 5000, null, 0],
  ] as const)(
    'a server %s on port %i: toast %j, restarts %i',
    async (status, listeningPort, message, restarts) => {
      handle('get_app_state', running(status, listeningPort))
      const w = mount(GeneralSettings, { global: { plugins: [createPinia()] } })
      await settle()
      handle('set_settings', null)
      handle('restart_server', null)
      await w.find('#server-port').setValue('5000')
      await saveButtons(w)[0].trigger('click')
      await settle()
      expect(toast.show).toHaveBeenCalledWith('Settings saved', 'Your settings have been saved.')
      if (message) expect(toast.show).toHaveBeenCalledWith(message, expect.any(String))
      else expect(toast.show).toHaveBeenCalledTimes(1)
      expect(callsOf('restart_server')).toHaveLength(restarts)
    },
  )
})

describe('port validation', () => {
  it.each([
    ['', true],
    ['99999', true],
    ['65536', true],
    ['1023', true],
    ['0', true],
    ['3000.5', true],
    ['1024', false],
    ['65535', false],
  ])('port %j: error shown and both buttons disabled is %s', async (port, invalid) => {
    const w = await open()
    await w.find('#server-port').setValue(port)
    expect(w.find('[data-testid="port-error"]').exists()).toBe(invalid)
    expect(w.find('#server-port').attributes('aria-invalid')).toBe(invalid ? 'true' : undefined)
    for (const button of saveButtons(w))
      expect(button.attributes('disabled') !== undefined).toBe(invalid)
  })

  it('Enter in an invalid port field sends nothing and says why in a toast', async () => {
    const w = await open()
    await w.find('#server-port').setValue('99999')
    await w.find('#server-port').trigger('keydown', { key: 'Enter' })
    await settle()
    expect(callsOf('set_settings')).toHaveLength(0)
    expect(toast.error).toHaveBeenCalledWith(
      'Settings not saved',
      'Enter a port from 1024 to 65535',
    )
    expect(w.get('[data-testid="port-error"]').text()).toBe('Enter a port from 1024 to 65535')
  })
})
