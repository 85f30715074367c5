import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { TooltipProvider } from 'reka-ui'
import { createPinia } from 'pinia'
import { defineComponent, h } from 'vue'
import { callsOf, deferred, handle, resetIpc } from '@/test/fakeIpc'
import { resetToasts } from '@/test/toastMock'
import { settle } from '@/test/flush'
import GeneratePage from './GeneratePage.vue'
import { GENERATE_STATE_KEY } from './savedState'

vi.mock('@/lib/ipc', () => import('@/test/fakeIpc'))
vi.mock('@/lib/toast', () => import('@/test/toastMock'))

globalThis.ResizeObserver ??= class {
  observe(): void {}
  unobserve(): void {}
  disconnect(): void {}
} as unknown as typeof ResizeObserver

let wrapper: VueWrapper | null = null

async function open(): Promise<VueWrapper> {
  const Host = defineComponent({ render: () => h(TooltipProvider, null, () => h(GeneratePage)) })
  wrapper = mount(Host, { attachTo: document.body, global: { plugins: [createPinia()] } })
  await settle()
  return wrapper
}
const texts = (w: VueWrapper, id: string) => w.findAll(`[data-testid="${id}"]`).map((e) => e.text())

beforeEach(() => {
  localStorage.clear()
  resetIpc()
  resetToasts()
  handle('get_app_state', {
    settings: { default_voice: '', default_speed: 1, port: 3000, delete_files_on_remove: true },
    server_status: 'Stopped',
  })
  handle('read_tts_file', ({ filePath }: Record<string, unknown>) => {
    if (String(filePath).includes('missing'))
      throw 'Failed to read TTS file: No such file or directory (os error 2)'
    return new Uint8Array([82, 73, 70, 70])
  })
  let n = 0
  URL.createObjectURL = vi.fn(() => `blob:app/${++n}`)
  URL.revokeObjectURL = vi.fn()
  Element.prototype.scrollIntoView = vi.fn()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
})

describe('generate page', () => {
  it('generates on Control-Enter but not on a plain Enter, showing a loading card', async () => {
    const pending = deferred<string>('generate_tts')
    const w = await open()
    const box = w.get('[data-testid="input-text"]')
    expect(w.get('[data-testid="generate-button"]').attributes('disabled')).toBeDefined()
    await box.setValue('Hello\nthere')
    await box.trigger('keydown', { key: 'Enter' })
    expect(callsOf('generate_tts')).toHaveLength(0)
    await box.trigger('keydown', { key: 'Enter', ctrlKey: true })
    await settle()
    expect(callsOf('generate_tts').map((c) => c.args)).toEqual([
      { text: 'Hello\nthere', voice: 'af_heart', speed: 1, generationId: expect.any(String) },
    ])
    expect((box.element as HTMLTextAreaElement).value).toBe('')
    expect(texts(w, 'results-title')).toEqual(['Generated Audio (1)'])
    const card = w.get('[data-testid="result-card"]')
    expect(card.attributes('data-state')).toBe('loading')
    expect(card.text()).toContain('Generating audio...')
    expect(card.get('[data-testid="result-text"]').element.textContent).toBe('Hello\nthere')

    // The shortcut is not blocked while one generation runs.
    await box.setValue('Second')
    await box.trigger('keydown', { key: 'Enter', metaKey: true })
    await settle()
    expect(callsOf('generate_tts')).toHaveLength(2)
    pending.resolve('/tts/new.wav')
    await settle()
    expect(w.findAll('[data-testid="result-card"][data-state="finished"]')).toHaveLength(2)
    expect(Element.prototype.scrollIntoView).toHaveBeenCalledWith({
      behavior: 'smooth',
      block: 'nearest',
    })
  })

  it('draws restored results with their titles, footers, times and notices', async () => {
    const yesterday = new Date()
    yesterday.setDate(yesterday.getDate() - 1)
    const clock = `${String(yesterday.getHours()).padStart(2, '0')}:${String(yesterday.getMinutes()).padStart(2, '0')}`
    localStorage.setItem(
      GENERATE_STATE_KEY,
      JSON.stringify({
        generations: [
          {
            id: '3f2b9c1e-8a4d-4e7b-9c2a-5d6e7f8a9b0c',
            voice: 'bf_emma',
            text: 'Read me this short story, please',
            speed: 1.25,
            timestamp: yesterday.toISOString(),
            loading: false,
            filePath: '/tts/a.wav',
          },
          {
            id: 'aaaa1111-0000-4000-8000-000000000000',
            voice: 'xx_custom',
            text: 'b',
            speed: 1,
            timestamp: yesterday.toISOString(),
            loading: false,
            filePath: '/tts/missing.wav',
          },
          { id: 'bbbb2222-0000-4000-8000-000000000000', voice: 'af_heart', text: 'c', speed: 1 },
          {
            id: 'cccc3333-0000-4000-8000-000000000000',
            voice: 'af_heart',
            text: 'd',
            speed: 1,
            loading: true,
          },
        ],
      }),
    )
    const w = await open()
    // Titled from the clip; the saved file's name below where there is a file.
    expect(texts(w, 'result-title')).toEqual([
      'Read me this short story, please · Emma',
      'b · xx_custom',
      'c · Heart',
      'd · Heart',
    ])
    expect(w.text()).not.toMatch(/a\.wav|missing\.wav/)
    expect(texts(w, 'result-footer')).toEqual([
      'Kokoro • Emma • 1.25x',
      'Kokoro • xx_custom • 1x',
      'Kokoro • Heart • 1x',
      'Kokoro • Heart • 1x',
    ])
    expect(texts(w, 'result-time')[0]).toBe(`Yesterday ${clock}`)
    const cards = w.findAll('[data-testid="result-card"]')
    expect(cards[0].find('[data-testid="audio-player"]').exists()).toBe(true)
    expect(cards[1].get('[data-testid="file-not-found"]').text()).toBe(
      'File not found. The audio file has been deleted or moved.',
    )
    for (const card of [cards[2], cards[3]]) {
      expect(card.get('[data-testid="session-expired"]').text()).toBe(
        'Audio not available (session expired). You can reuse the text to regenerate.',
      )
    }
  })

  it('switches layouts and keeps text and results', async () => {
    const w = await open()
    const sw = () => w.get('[data-testid="layout-switch"]')
    expect(sw().attributes('aria-label')).toBe('Switch to chat layout')
    expect(w.get('[data-testid="results-empty"]').text()).toContain(
      'Enter text on the left and click Generate to create audio',
    )
    expect(w.findAll('[data-testid="example-texts"] button')).toHaveLength(4)
    await w.get('[data-testid="example-texts"] button').trigger('click')
    const picked = (w.get('[data-testid="input-text"]').element as HTMLTextAreaElement).value
    expect(picked.length).toBeGreaterThan(0)

    await sw().trigger('click')
    expect(sw().attributes('aria-label')).toBe('Switch to sidebar layout')
    expect(w.find('[data-testid="chat-composer"]').exists()).toBe(true)
    expect((w.get('[data-testid="input-text"]').element as HTMLTextAreaElement).value).toBe(picked)
    expect(w.get('[data-testid="results-empty"]').text()).toContain(
      'Enter text below or try one of these examples',
    )
    expect(w.get('[data-testid="generate-button"]').text()).toBe('Generate')
    expect(w.get('[data-testid="chat-composer"]').text()).toContain('1x')
    expect(w.get('[data-testid="chat-composer"]').text()).not.toContain('Normal')
  })
})
