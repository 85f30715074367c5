import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { TooltipProvider } from 'reka-ui'
import { defineComponent, h } from 'vue'
import { callsOf, deferred, fail, handle, resetIpc } from '@/test/fakeIpc'
import { resetToasts, toast } from '@/test/toastMock'
import { settle } from '@/test/flush'
import AboutPage from './AboutPage.vue'

vi.mock('@/lib/ipc', () => import('@/test/fakeIpc'))
vi.mock('@/lib/toast', () => import('@/test/toastMock'))

const STORAGE = '/home/u/.local/share/com.ostrel.tts/tts'
const LOG = '/home/u/.local/share/com.ostrel.tts/logs/ostrel.log'
let wrapper: VueWrapper | null = null

async function open(): Promise<VueWrapper> {
  const Host = defineComponent({ render: () => h(TooltipProvider, null, () => h(AboutPage)) })
  wrapper = mount(Host, { attachTo: document.body })
  await settle()
  return wrapper
}
const text = (w: VueWrapper, id: string) => w.get(`[data-testid="${id}"]`).text()
const button = (w: VueWrapper, label: string) =>
  w.findAll('button').find((b) => b.text().trim() === label)

beforeEach(() => {
  resetIpc()
  resetToasts()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
})

describe('about page paths', () => {
  it('shows "Loading..." until the paths arrive, then opens their folders', async () => {
    const storage = deferred<string>('get_tts_storage_dir')
    handle('get_log_file_path', LOG)
    handle('plugin:opener|open_path', null)
    const w = await open()
    expect(text(w, 'storage-dir')).toBe('Loading...')
    expect(text(w, 'log-path')).toBe('Loading...')
    expect(w.find('[data-testid=open-storage-dir]').exists()).toBe(false)
    storage.resolve(STORAGE)
    await settle()
    expect(text(w, 'storage-dir')).toBe(STORAGE)
    expect(text(w, 'log-path')).toBe(LOG)
    expect(w.get('[data-testid=open-storage-dir]').text()).toBe('Open Directory')
    expect(w.get('[data-testid=open-log-dir]').text()).toBe('Open Directory')
    await w.get('[data-testid=open-storage-dir]').trigger('click')
    await w.get('[data-testid=open-log-dir]').trigger('click')
    await settle()
    expect(callsOf('plugin:opener|open_path').map((c) => c.args.path)).toEqual([
      STORAGE,
      '/home/u/.local/share/com.ostrel.tts/logs',
    ])
    expect(toast.error).not.toHaveBeenCalled()
  })

  it('reports a missing storage path and a missing log path', async () => {
    fail('get_tts_storage_dir', 'Failed to create TTS directory: Permission denied (os error 13)')
    handle('get_log_file_path', null)
    const w = await open()
    expect(toast.error).toHaveBeenCalledWith('Failed to load storage directory path')
    expect(text(w, 'storage-dir')).toBe('Loading...')
    expect(text(w, 'log-path')).toBe('Not available')
    expect(w.find('[data-testid=open-log-dir]').exists()).toBe(false)
  })

  it('names the opening failures', async () => {
    handle('get_tts_storage_dir', STORAGE)
    handle('get_log_file_path', LOG)
    fail('plugin:opener|open_path', 'no handler')
    fail('plugin:opener|open_url', 'No application is registered as handling this file')
    const w = await open()
    await w.get('[data-testid=open-storage-dir]').trigger('click')
    await settle()
    expect(toast.error).toHaveBeenCalledWith('Failed to open directory in file manager')
    await w.get('[data-testid=open-log-dir]').trigger('click')
    await settle()
    expect(toast.error).toHaveBeenCalledWith('Failed to open log directory in file manager')
    await button(w, 'Visit Website')!.trigger('click')
    await settle()
    expect(toast.error).toHaveBeenCalledWith(
      'Failed to open website',
      'No application is registered as handling this file',
    )
  })

  it('names this build in the technical details and platform', async () => {
    handle('get_tts_storage_dir', STORAGE)
    handle('get_log_file_path', LOG)
    const w = await open()
    const t = w.text()
    for (const part of [
      'Framework:GTK 3 + WebKitGTK',
      'UI Framework:Vue 3',
      'Component Library:reka-ui',
      'Platform:Linux',
      'Version:v0.1.0',
    ]) {
      expect(t.replace(/\s+/g, '')).toContain(part.replace(/\s+/g, ''))
    }
  })
})
