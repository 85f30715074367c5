import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { TooltipProvider } from 'reka-ui'
import { createMemoryHistory, createRouter } from 'vue-router'
import { defineComponent, h } from 'vue'
import { handle, resetIpc } from '@/test/fakeIpc'
import { resetToasts } from '@/test/toastMock'
import { settle } from '@/test/flush'
import HistoryPage from './HistoryPage.vue'
import type { TtsFileInfo } from './ttsFile'

vi.mock('@/lib/ipc', () => import('@/test/fakeIpc'))
vi.mock('@/lib/toast', () => import('@/test/toastMock'))

const DIR = '/home/u/.local/share/com.ostrel.tts/tts'
const today = new Date()
const at = (daysAgo: number, h: number, m: number) =>
  new Date(today.getFullYear(), today.getMonth(), today.getDate() - daysAgo, h, m).getTime()

const clips: TtsFileInfo[] = [
  {
    file_path: `${DIR}/3f2b9c1e-8a4d-4e7b-9c2a-5d6e7f8a9b0c.wav`,
    file_name: '3f2b9c1e-8a4d-4e7b-9c2a-5d6e7f8a9b0c.wav',
    created_at: at(0, 15, 5),
    file_size: 1536,
    metadata: {
      text: 'First line\nsecond line',
      voice: 'bm_lewis',
      speed: 1.25,
      created_at: at(0, 15, 5),
    },
  },
  {
    file_path: `${DIR}/abcdefghijkl.wav`,
    file_name: 'abcdefghijkl.wav',
    created_at: at(1, 9, 0),
    file_size: 1023,
    metadata: null,
  },
]

let wrapper: VueWrapper | null = null

// jsdom has no ResizeObserver; the audio player measures its own width with one.
globalThis.ResizeObserver ??= class {
  observe(): void {}
  unobserve(): void {}
  disconnect(): void {}
} as unknown as typeof ResizeObserver

async function open(): Promise<VueWrapper> {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/', component: { render: () => null } },
      { path: '/history', component: HistoryPage },
    ],
  })
  await router.push('/history')
  const Host = defineComponent({ render: () => h(TooltipProvider, null, () => h(HistoryPage)) })
  wrapper = mount(Host, { attachTo: document.body, global: { plugins: [router] } })
  await settle()
  return wrapper
}
const texts = (w: VueWrapper, id: string) => w.findAll(`[data-testid="${id}"]`).map((e) => e.text())

beforeEach(() => {
  resetIpc()
  resetToasts()
  handle('get_tts_storage_dir', DIR)
  handle('read_tts_file', new Uint8Array([82, 73, 70, 70]))
  URL.createObjectURL = vi.fn(() => 'blob:app/1')
  URL.revokeObjectURL = vi.fn()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
})

describe('history page', () => {
  it('shows each day with its label, date and count badge, and tiles titled from the clip', async () => {
    handle('list_tts_files', clips)
    const w = await open()
    expect(w.get('[data-testid="history-count"]').text()).toBe('2 generated audio files')
    expect(texts(w, 'day-label')).toEqual(['Today', 'Yesterday'])
    expect(texts(w, 'day-count')).toEqual(['1 file', '1 file'])
    // The clip's first words and voice; a clip without a sidecar keeps its file name.
    expect(texts(w, 'tile-name')).toEqual(['First line second line · Lewis', 'abcdefghijkl'])
    expect(texts(w, 'tile-time')).toEqual(['15:05', '09:00'])
    expect(w.findAll('[data-testid="history-tile"]').map((t) => t.attributes('title'))).toEqual([
      undefined,
      undefined,
    ])
    expect(w.get('[data-testid="open-folder"]').text()).toBe('Open in File Manager')
    expect(w.get('[data-testid="open-folder"]').attributes('disabled')).toBeUndefined()
  })

  it('shows the details of the selected clip and closes them on Escape', async () => {
    handle('list_tts_files', clips)
    const w = await open()
    await w.findAll('[data-testid="history-tile"]')[0].trigger('click')
    await settle()
    expect(w.get('[data-testid="panel-size-date"]').text()).toBe('1.5 KB • Today 15:05')
    expect(w.get('[data-testid="panel-prompt"]').element.textContent).toBe(
      'First line\nsecond line',
    )
    expect(w.get('[data-testid="panel-voice"]').text()).toBe('Lewis')
    expect(w.get('[data-testid="panel-voice-key"]').text()).toBe('bm_lewis')
    expect(w.get('[data-testid="panel-speed"]').text()).toBe('1.25x')
    expect(w.find('[data-testid="audio-player"]').exists()).toBe(true)

    await w.get('[data-testid="delete-file"]').trigger('click')
    await settle()
    expect(document.body.textContent).toContain(
      `This will permanently delete "First line second line · Lewis". This action cannot be undone.`,
    )
    // Escape inside the confirmation closes only the confirmation.
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    await settle()
    expect(document.body.textContent).not.toContain('This will permanently delete')
    expect(w.find('[data-testid="details-panel"]').exists()).toBe(true)
  })

  it('shows the no-metadata texts for a clip without a sidecar', async () => {
    handle('list_tts_files', clips)
    const w = await open()
    await w.findAll('[data-testid="history-tile"]')[1].trigger('click')
    await settle()
    expect(w.get('[data-testid="panel-no-metadata"]').text()).toBe(
      'No metadata available for this fileOlder files may not have associated metadata',
    )
    expect(w.get('[data-testid="panel-size-date"]').text()).toMatch(/^1023 B • /)
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    await settle()
    expect(w.find('[data-testid="details-panel"]').exists()).toBe(false)
  })

  it('draws a bounded part of a large library, with whole-day counts', async () => {
    const many: TtsFileInfo[] = Array.from({ length: 1500 }, (_, i) => ({
      file_path: `${DIR}/${i}.wav`,
      file_name: `${i}.wav`,
      created_at: at(i < 1200 ? 0 : 1, 8, 0),
      file_size: 1,
      metadata: null,
    }))
    handle('list_tts_files', many)
    const w = await open()
    const drawn = w.findAll('[data-testid="history-tile"]')
    expect(drawn.length).toBeGreaterThan(0)
    expect(drawn.length).toBeLessThan(100)
    expect(drawn[0].attributes('data-path')).toBe(many[0].file_path)
    // The far-off second day is not drawn at all; the first counts all its clips.
    expect(texts(w, 'day-count')).toEqual(['1200 files'])
  })

  it('says so when there are no files, and keeps the folder button off without a directory', async () => {
    resetIpc() // no storage directory this time
    handle('list_tts_files', [])
    const w = await open()
    expect(w.get('[data-testid="history-empty"]').text()).toContain('No Audio Files')
    expect(w.get('[data-testid="history-empty"]').text()).toContain(
      'Generated audio files will appear here. Start by generating some audio on the Generate page.',
    )
    expect(w.get('[data-testid="open-folder"]').attributes('disabled')).toBeDefined()
  })
})
