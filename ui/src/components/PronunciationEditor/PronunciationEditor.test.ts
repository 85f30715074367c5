import { afterEach, describe, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { settle } from '@/test/flush'
import { emptyDraft, type EntryDraft } from '@/lib/pronunciations'
import PronunciationEditor from './PronunciationEditor.vue'

let wrapper: VueWrapper | null = null
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
})

async function open(draft: EntryDraft, phonemeLanguages = ['a', 'b']): Promise<VueWrapper> {
  wrapper = mount(PronunciationEditor, {
    attachTo: document.body,
    props: { open: true, draft, phonemeLanguages },
  })
  await settle()
  return wrapper
}
const phonemesChoice = () =>
  document.querySelector<HTMLInputElement>('[data-testid="entry-kind-phonemes"]')!
const help = () => document.querySelector('[data-testid="phonemes-help"]')!.textContent!.trim()

describe('entry editor', () => {
  it.each<[string | null, string[], boolean, RegExp]>([
    [null, ['a', 'b'], true, /only where .*\(American English, British English\)/],
    ['b', ['a', 'b'], true, /British English pronunciation as they are written/],
    ['j', ['a', 'b'], false, /Japanese takes no phonemes/],
    [null, [], false, /No installed language takes phonemes/],
  ])(
    'for language %s with phonemes in %j offers phonemes: %s',
    async (language, codes, on, text) => {
      await open({ ...emptyDraft('Tokyo'), language }, codes)
      expect(phonemesChoice().disabled).toBe(!on)
      expect(help()).toMatch(text)
    },
  )

  it('falls back to "say as" when the language takes no phonemes, and hands back the edit', async () => {
    const w = await open({ ...emptyDraft('Kokoro'), kind: 'phonemes', replacement: 'kˈOkəɹO' }, [])
    expect(
      document.querySelector<HTMLInputElement>('[data-testid="entry-kind-say"]')!.checked,
    ).toBe(true)
    document.querySelector<HTMLElement>('[data-testid="entry-save"]')!.click()
    await settle()
    expect(w.emitted('save')).toEqual([
      [
        {
          match: 'Kokoro',
          kind: 'say',
          replacement: 'kˈOkəɹO',
          caseSensitive: false,
          language: null,
        },
      ],
    ])
  })
})
