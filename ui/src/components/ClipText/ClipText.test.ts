import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { TooltipProvider } from 'reka-ui'
import { defineComponent, h } from 'vue'
import { callsOf, fail, handle, resetIpc } from '@/test/fakeIpc'
import { resetToasts, toast } from '@/test/toastMock'
import { settle } from '@/test/flush'
import ClipText from './ClipText.vue'

vi.mock('@/lib/ipc', () => import('@/test/fakeIpc'))
vi.mock('@/lib/toast', () => import('@/test/toastMock'))

const kept = { match: 'Vue', say: 'view', phonemes: null, caseSensitive: false, language: null }
const TEXT = 'Hello Ostrel, again'

beforeEach(() => {
  resetIpc()
  resetToasts()
  handle('get_pronunciations', { entries: [kept], error: null, phonemeLanguages: ['a'] })
  handle('set_pronunciations', ({ entries }: Record<string, unknown>) => entries)
  mountClip()
})

function mountClip(): void {
  mount(
    defineComponent({
      render: () => h(TooltipProvider, null, () => h(ClipText, { text: TEXT, testid: 'clip' })),
    }),
    { attachTo: document.body },
  )
}
afterEach(() => {
  document.body.innerHTML = ''
  window.getSelection()?.removeAllRanges()
})

const q = <T extends HTMLElement = HTMLElement>(css: string) => document.querySelector<T>(css)
const clipText = () => q('[data-testid="clip"]')!.firstChild as Text

async function type(css: string, value: string): Promise<void> {
  const input = q<HTMLInputElement>(css)!
  input.value = value
  input.dispatchEvent(new Event('input'))
  await settle()
}

/** A right click whose pointer rests `offset` characters into the text. */
async function rightClickAt(offset: number): Promise<void> {
  document.caretRangeFromPoint = () => {
    const range = document.createRange()
    range.setStart(clipText(), offset)
    return range
  }
  q('[data-testid="clip"]')!.dispatchEvent(
    new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 5, clientY: 5 }),
  )
  await settle()
}

describe('a clip text', () => {
  it('keeps the text as it is', () => {
    expect(q('[data-testid="clip"]')!.textContent!.trim()).toBe(TEXT)
  })

  it('adds the right-clicked word to the dictionary through the editor', async () => {
    await rightClickAt(9)
    const item = q('[data-testid="add-word-to-dictionary"]')!
    expect(item.textContent!.trim()).toBe('Add “Ostrel” to pronunciation dictionary')
    item.click()
    await settle()
    expect(q<HTMLInputElement>('[data-testid="entry-match"]')!.value).toBe('Ostrel')
    await type('[data-testid="entry-replacement"]', 'Oss trel')

    fail('set_pronunciations', 'Entry 2: "say" is empty')
    q('[data-testid="entry-save"]')!.click()
    await settle()
    expect(q('[data-testid="entry-error"]')!.textContent).toContain('Entry 2: "say" is empty')

    handle('set_pronunciations', ({ entries }: Record<string, unknown>) => entries)
    q('[data-testid="entry-save"]')!.click()
    await settle()
    expect(callsOf('set_pronunciations').at(-1)!.args.entries).toEqual([
      { match: 'Vue', say: 'view', caseSensitive: false, language: null },
      { match: 'Ostrel', say: 'Oss trel', caseSensitive: false, language: null },
    ])
    expect(q('[data-testid="pronunciation-editor"]')).toBeNull()
    expect(toast.success).toHaveBeenCalledTimes(1)
  })

  it('takes the selected words, from the button and from the menu', async () => {
    const range = document.createRange()
    range.setStart(clipText(), 0)
    range.setEnd(clipText(), 12)
    window.getSelection()!.addRange(range)
    q('[data-testid="add-to-dictionary"]')!.click()
    await settle()
    expect(q<HTMLInputElement>('[data-testid="entry-match"]')!.value).toBe('Hello Ostrel')

    document.body.innerHTML = ''
    mountClip()
    range.setStart(clipText(), 6)
    range.setEnd(clipText(), 19)
    window.getSelection()!.removeAllRanges()
    window.getSelection()!.addRange(range)
    await rightClickAt(2)
    expect(q('[data-testid="add-word-to-dictionary"]')!.textContent).toContain('“Ostrel, again”')
  })

  it('opens an empty entry from the button when nothing is selected', async () => {
    q('[data-testid="add-to-dictionary"]')!.click()
    await settle()
    expect(q<HTMLInputElement>('[data-testid="entry-match"]')!.value).toBe('')
  })
})
