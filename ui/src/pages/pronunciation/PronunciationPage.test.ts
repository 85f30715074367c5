import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { TooltipProvider } from 'reka-ui'
import { createPinia } from 'pinia'
import { createMemoryHistory, createRouter } from 'vue-router'
import { defineComponent, h } from 'vue'
import { callsOf, fail, handle, resetIpc } from '@/test/fakeIpc'
import { resetToasts, toast } from '@/test/toastMock'
import { settle } from '@/test/flush'
import type { PronunciationEntry } from '@/lib/pronunciations'
import PronunciationPage from './PronunciationPage.vue'

vi.mock('@/lib/ipc', () => import('@/test/fakeIpc'))
vi.mock('@/lib/toast', () => import('@/test/toastMock'))

const ostrel: PronunciationEntry = {
  match: 'Ostrel',
  say: 'Oss trel',
  phonemes: null,
  caseSensitive: false,
  language: null,
}
const kokoro: PronunciationEntry = {
  match: 'Kokoro',
  say: null,
  phonemes: 'kˈOkəɹO',
  caseSensitive: true,
  language: 'a',
}

// As they are sent: the unused replacement left out.
const ostrelSent = { match: 'Ostrel', say: 'Oss trel', caseSensitive: false, language: null }
const kokoroSent = { match: 'Kokoro', phonemes: 'kˈOkəɹO', caseSensitive: true, language: 'a' }

let wrapper: VueWrapper | null = null

async function open(
  dictionary: { entries?: PronunciationEntry[]; error?: string | null } = {},
): Promise<VueWrapper> {
  handle('get_pronunciations', {
    entries: dictionary.entries ?? [ostrel, kokoro],
    error: dictionary.error ?? null,
    phonemeLanguages: ['a', 'b'],
  })
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [{ path: '/:any(.*)', component: { render: () => null } }],
  })
  const Host = defineComponent({
    render: () => h(TooltipProvider, null, () => h(PronunciationPage)),
  })
  wrapper = mount(Host, { attachTo: document.body, global: { plugins: [createPinia(), router] } })
  await settle()
  return wrapper
}

const body = () => document.body
const q = <T extends Element = HTMLElement>(css: string) => body().querySelector<T>(css)
const rows = () =>
  [...body().querySelectorAll('[data-testid="pronunciation-row"]')].map((row) =>
    row.querySelector('[data-testid="row-match"]')!.textContent!.trim(),
  )

async function click(css: string): Promise<void> {
  const element = q(css)
  if (!element) throw new Error(`no ${css}`)
  element.click()
  await settle()
}

async function type(css: string, value: string): Promise<void> {
  const input = q<HTMLInputElement>(css)!
  input.value = value
  input.dispatchEvent(new Event('input'))
  await settle()
}

async function rowButton(match: string, testid: string): Promise<void> {
  const row = [...body().querySelectorAll('[data-testid="pronunciation-row"]')].find(
    (r) => r.querySelector('[data-testid="row-match"]')!.textContent!.trim() === match,
  )
  row!.querySelector<HTMLElement>(`[data-testid="${testid}"]`)!.click()
  await settle()
}

const savedLists = () =>
  callsOf('set_pronunciations').map((c) => c.args.entries as PronunciationEntry[])

beforeEach(() => {
  resetIpc()
  resetToasts()
  handle('get_app_state', {
    settings: { default_voice: 'bf_emma', default_speed: 1, port: 3000 },
    server_status: 'Stopped',
  })
  handle('set_pronunciations', ({ entries }: Record<string, unknown>) => entries)
  let n = 0
  URL.createObjectURL = vi.fn(() => `blob:app/${++n}`)
  URL.revokeObjectURL = vi.fn()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
  vi.restoreAllMocks()
})

describe('pronunciation page', () => {
  it('lists and searches the entries and shows the report of a file kept aside', async () => {
    await open({ error: 'Failed to read pronunciations.json: line 3: expected a value' })
    expect(rows()).toEqual(['Ostrel', 'Kokoro'])
    expect(q('[data-testid="broken-file"]')!.textContent).toContain('line 3: expected a value')
    const replacements = [...body().querySelectorAll('[data-testid="row-replacement"]')]
    expect(replacements.map((e) => e.textContent)).toEqual(['Oss trel', 'kˈOkəɹO'])

    await type('[data-testid="pronunciation-search"]', 'kəɹ')
    expect(rows()).toEqual(['Kokoro'])
    await type('[data-testid="pronunciation-search"]', 'zzz')
    expect(rows()).toEqual([])
    expect(q('[data-testid="no-entries"]')!.textContent).toContain('No entry matches “zzz”')
  })

  it('adds an entry, keeping the editor open with the core’s reason when refused', async () => {
    await open()
    expect(q('[data-testid="broken-file"]')).toBeNull()
    await click('[data-testid="add-entry"]')
    await type('[data-testid="entry-match"]', ' Vue ')
    await type('[data-testid="entry-replacement"]', 'view')

    fail('set_pronunciations', 'Entry 3: "match" is used twice')
    await click('[data-testid="entry-save"]')
    expect(q('[data-testid="entry-error"]')!.textContent).toContain(
      'Entry 3: "match" is used twice',
    )
    expect(q('[data-testid="pronunciation-editor"]')).not.toBeNull()

    handle('set_pronunciations', ({ entries }: Record<string, unknown>) => entries)
    await click('[data-testid="entry-save"]')
    expect(savedLists().at(-1)).toEqual([
      ostrelSent,
      kokoroSent,
      { match: 'Vue', say: 'view', caseSensitive: false, language: null },
    ])
    expect(q('[data-testid="pronunciation-editor"]')).toBeNull()
    expect(rows()).toEqual(['Ostrel', 'Kokoro', 'Vue'])
  })

  it('checks an entry before sending it', async () => {
    await open()
    await click('[data-testid="add-entry"]')
    await type('[data-testid="entry-match"]', 'Vue')
    await click('[data-testid="entry-save"]')
    expect(q('[data-testid="entry-error"]')!.textContent).toContain('Enter the text to say')
    expect(savedLists()).toEqual([])
  })

  it('edits an entry in its place, from phonemes to "say as"', async () => {
    await open()
    await rowButton('Kokoro', 'edit-entry')
    expect(q<HTMLInputElement>('[data-testid="entry-kind-phonemes"]')!.checked).toBe(true)
    await click('[data-testid="entry-kind-say"]')
    await type('[data-testid="entry-replacement"]', 'Koh koh roh')
    await click('[data-testid="entry-save"]')
    expect(savedLists()).toEqual([
      [ostrelSent, { match: 'Kokoro', say: 'Koh koh roh', caseSensitive: true, language: 'a' }],
    ])
  })

  it('deletes an entry only once confirmed', async () => {
    await open()
    await rowButton('Ostrel', 'delete-entry')
    expect(body().textContent).toContain('“Ostrel” will no longer be replaced when spoken.')
    const confirm = [...body().querySelectorAll('button')].find(
      (b) => b.textContent!.trim() === 'Delete',
    )
    confirm!.click()
    await settle()
    expect(savedLists()).toEqual([[kokoroSent]])
    expect(rows()).toEqual(['Kokoro'])
  })

  it('plays an entry in the settings’ default voice and says when it cannot', async () => {
    const play = vi.spyOn(HTMLMediaElement.prototype, 'play').mockResolvedValue(undefined)
    handle('speak_pronunciation', new Uint8Array([82, 73, 70, 70]))
    await open()
    await rowButton('Kokoro', 'play-entry')
    expect(callsOf('speak_pronunciation')[0]!.args).toEqual({ entry: kokoro, voice: 'bf_emma' })
    expect(play).toHaveBeenCalledTimes(1)

    fail('speak_pronunciation', 'Speech engine not initialized')
    await rowButton('Ostrel', 'play-entry')
    expect(toast.error).toHaveBeenCalledWith(
      'Could not speak “Ostrel”',
      'Speech engine not initialized',
    )
  })

  it('imports by merging into the list; a broken file changes nothing', async () => {
    await open()
    const input = q<HTMLInputElement>('[data-testid="import-file"]')!
    async function choose(name: string, text: string): Promise<void> {
      Object.defineProperty(input, 'files', {
        configurable: true,
        value: [new File([text], name, { type: 'application/json' })],
      })
      input.dispatchEvent(new Event('change'))
      await settle(6)
    }

    await choose('broken.json', '{"entries": [{"match": "x"}]}')
    expect(q('[data-testid="page-error"]')!.textContent).toContain(
      'Not imported: Entry 1: give exactly one of "say" and "phonemes"',
    )
    expect(savedLists()).toEqual([])

    const vue = { match: 'Vue', say: 'view', caseSensitive: false, language: null }
    await choose(
      'mine.json',
      JSON.stringify({ entries: [{ match: 'ostrel', say: 'Ost rel' }, vue] }),
    )
    expect(savedLists()).toEqual([
      [{ match: 'ostrel', say: 'Ost rel', caseSensitive: false, language: null }, kokoroSent, vue],
    ])
    expect(q('[data-testid="page-error"]')).toBeNull()
    expect(toast.success).toHaveBeenCalledWith('Dictionary imported', '2 entries from mine.json')
  })

  it('exports the list in the dictionary file’s form', async () => {
    const blobs: Blob[] = []
    URL.createObjectURL = vi.fn((blob: Blob) => {
      blobs.push(blob)
      return 'blob:app/export'
    })
    const clicked = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(() => {})
    await open()
    await click('[data-testid="export-entries"]')
    expect(clicked).toHaveBeenCalledTimes(1)
    expect(JSON.parse(await blobs[0]!.text())).toEqual({ entries: [ostrelSent, kokoroSent] })
  })
})
