import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { callsOf, deferred, fail, handle, resetIpc } from '@/test/fakeIpc'
import { settle } from '@/test/flush'
import SpokenPreview from './SpokenPreview.vue'

vi.mock('@/lib/ipc', () => import('@/test/fakeIpc'))

let wrapper: VueWrapper | null = null
beforeEach(() => {
  resetIpc()
  vi.useFakeTimers()
  handle('preview_pronunciation', ({ text }: Record<string, unknown>) => ({
    language: 'a',
    dictionaryText: String(text).replace('Ostrel', 'Oss trel'),
    spokenText: String(text).replace('Ostrel', 'Oss trel').replace('2', 'two'),
    phonemes: 'ˈɑs tɹɛl',
  }))
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  vi.useRealTimers()
})

async function mountWith(text: string): Promise<VueWrapper> {
  wrapper = mount(SpokenPreview, { props: { text, voice: 'af_heart' } })
  await settle()
  return wrapper
}
const shown = (w: VueWrapper, id: string) => w.get(`[data-testid="${id}"]`).text()

describe('what will be spoken', () => {
  it('asks nothing until opened, then shows the text at each stage and the phonemes', async () => {
    const w = await mountWith('Ostrel 2')
    await w.setProps({ text: 'Ostrel 2 go' })
    await vi.advanceTimersByTimeAsync(1000)
    expect(callsOf('preview_pronunciation')).toEqual([])

    await w.get('[data-testid="spoken-preview-toggle"]').trigger('click')
    await settle()
    expect(callsOf('preview_pronunciation').map((c) => c.args)).toEqual([
      { text: 'Ostrel 2 go', voice: 'af_heart' },
    ])
    expect(w.get('[data-testid="spoken-preview-toggle"]').attributes('aria-expanded')).toBe('true')
    expect(shown(w, 'preview-language')).toBe('American English')
    expect(shown(w, 'preview-dictionary-text')).toBe('Oss trel 2 go')
    expect(shown(w, 'preview-spoken-text')).toBe('Oss trel two go')
    expect(shown(w, 'preview-phonemes')).toBe('ˈɑs tɹɛl')
  })

  it('asks once when typing pauses, keeps the newest answer, and stops asking when closed', async () => {
    const w = await mountWith('One')
    const first = deferred('preview_pronunciation')
    await w.get('[data-testid="spoken-preview-toggle"]').trigger('click')
    handle('preview_pronunciation', ({ text, voice }: Record<string, unknown>) => ({
      language: String(voice).charAt(0),
      dictionaryText: text,
      spokenText: text,
      phonemes: '',
    }))
    for (const text of ['One t', 'One tw', 'One two']) {
      await w.setProps({ text })
      await vi.advanceTimersByTimeAsync(100)
    }
    await w.setProps({ voice: 'bf_emma' })
    await vi.advanceTimersByTimeAsync(1000)
    await settle()
    expect(callsOf('preview_pronunciation').map((c) => c.args)).toEqual([
      { text: 'One', voice: 'af_heart' },
      { text: 'One two', voice: 'bf_emma' },
    ])
    // The first answer comes last and is not shown over the newer one.
    first.resolve({ language: 'a', dictionaryText: 'One', spokenText: 'One', phonemes: '' })
    await settle()
    expect(shown(w, 'preview-spoken-text')).toBe('One two')
    expect(shown(w, 'preview-language')).toBe('British English')

    await w.get('[data-testid="spoken-preview-toggle"]').trigger('click')
    await w.setProps({ text: 'Three' })
    await vi.advanceTimersByTimeAsync(1000)
    expect(callsOf('preview_pronunciation')).toHaveLength(2)
    expect(w.find('[data-testid="spoken-preview-panel"]').exists()).toBe(false)
  })

  it('shows the core’s refusal', async () => {
    fail('preview_pronunciation', 'Speech engine not initialized')
    const w = await mountWith('Hello')
    await w.get('[data-testid="spoken-preview-toggle"]').trigger('click')
    await settle()
    expect(shown(w, 'spoken-preview-error')).toBe('Speech engine not initialized')
  })
})
