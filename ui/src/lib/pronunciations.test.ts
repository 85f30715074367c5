import { beforeEach, describe, expect, it, vi } from 'vitest'
import { callsOf, handle, resetIpc } from '@/test/fakeIpc'
import {
  addPronunciation,
  draftError,
  draftOf,
  emptyDraft,
  entryOf,
  exportText,
  languageName,
  mergeEntries,
  parseImport,
  searchEntries,
  wordAround,
  type EntryDraft,
  type PronunciationEntry,
} from './pronunciations'

vi.mock('@/lib/ipc', () => import('@/test/fakeIpc'))

const ostrel: PronunciationEntry = {
  match: 'Ostrel',
  say: 'Oss trel',
  caseSensitive: false,
  language: null,
}
const kokoro: PronunciationEntry = {
  match: 'Kokoro',
  phonemes: 'kˈOkəɹO',
  caseSensitive: true,
  language: 'a',
}

beforeEach(resetIpc)

describe('entries and drafts', () => {
  it('sends only the replacement the draft chose, trimmed', () => {
    // The core gives every field, the unused replacement as null.
    const fromCore = { ...kokoro, say: null }
    const draft = draftOf(fromCore)
    expect(draft).toEqual({
      match: 'Kokoro',
      kind: 'phonemes',
      replacement: 'kˈOkəɹO',
      caseSensitive: true,
      language: 'a',
    })
    expect(entryOf({ ...draft, kind: 'say', replacement: ' Koh koh roh ' })).toEqual({
      match: 'Kokoro',
      say: 'Koh koh roh',
      caseSensitive: true,
      language: 'a',
    })
  })

  it('names the languages as the voice list does', () => {
    expect(languageName(null)).toBe('All languages')
    expect(languageName('b')).toBe('British English')
    expect(languageName('z')).toBe('Chinese')
    expect(languageName('q')).toBe('q')
  })

  const draft = (over: Partial<EntryDraft>): EntryDraft => ({
    ...emptyDraft('Ostrel'),
    replacement: 'Oss trel',
    ...over,
  })
  it.each<[string, Partial<EntryDraft>, RegExp | null]>([
    ['a say-as entry', {}, null],
    ['phonemes for every language', { kind: 'phonemes', replacement: 'ˈɔstɹəl' }, null],
    ['phonemes where the G2P takes them', { kind: 'phonemes', language: 'a' }, null],
    ['an empty match', { match: '   ' }, /word or phrase/],
    ['a match of 201 characters', { match: 'x'.repeat(201) }, /longer than 200/],
    ['a match of 200 characters with a wide one', { match: '𝄞'.repeat(200) }, null],
    ['an empty replacement', { replacement: ' ' }, /text to say/],
    ['empty phonemes', { kind: 'phonemes', replacement: '' }, /phonemes/],
    ['a replacement of 1001 characters', { replacement: 'y'.repeat(1001) }, /longer than 1000/],
    ['phonemes with a slash', { kind: 'phonemes', replacement: 'ɔs/tɹəl' }, /slashes/],
    ['phonemes for a bracketed match', { match: '[x]', kind: 'phonemes' }, /square brackets/],
    ['"say as" with brackets', { replacement: 'Oss (trel)' }, null],
    ['phonemes in a language without them', { kind: 'phonemes', language: 'j' }, /Japanese/],
  ])('%s', (_, over, expected) => {
    const error = draftError(draft(over), ['a', 'b'])
    if (expected) expect(error).toMatch(expected)
    else expect(error).toBeNull()
  })
})

describe('import and export', () => {
  it('reads back what it exported', () => {
    const text = exportText([{ ...ostrel, phonemes: null }, kokoro])
    expect(JSON.parse(text)).toEqual({ entries: [ostrel, kokoro] })
    expect(parseImport(text, ['a'])).toEqual([ostrel, kokoro])
  })

  it.each([
    ['not JSON', '{entries', /not JSON/],
    ['no list', '{"items": []}', /no "entries" list/],
    ['a number in the list', '{"entries": [3]}', /^Entry 1: not an object/],
    ['an empty match', '{"entries": [{"match": "", "say": "x"}]}', /^Entry 1: "match"/],
    [
      'both replacements',
      `{"entries": [${JSON.stringify(ostrel)}, {"match": "a", "say": "b", "phonemes": "c"}]}`,
      /^Entry 2: give exactly one/,
    ],
    ['no replacement', '{"entries": [{"match": "a"}]}', /^Entry 1: give exactly one/],
    [
      'phonemes in a language without them',
      '{"entries": [{"match": "Tokyo", "phonemes": "tˈOkjO", "language": "j"}]}',
      /^Entry 1: Japanese takes no phonemes/,
    ],
    ['a numeric language', '{"entries": [{"match": "a", "say": "b", "language": 1}]}', /Entry 1/],
  ])('refuses %s', (_, text, message) => {
    expect(() => parseImport(text, ['a'])).toThrow(message)
  })

  it('merges: an entry for the same words and scope takes the old one’s place', () => {
    const other = { ...ostrel, match: 'Vue', say: 'view' }
    const merged = mergeEntries(
      [ostrel, kokoro, other],
      [
        { ...ostrel, match: 'OSTREL', say: 'Oh strel' }, // same words, case ignored
        { ...kokoro, match: 'kokoro', phonemes: 'x' }, // case counts: another entry
        { ...ostrel, language: 'b' }, // another scope
      ],
    )
    expect(merged.map((e) => [e.match, e.say ?? e.phonemes, e.language])).toEqual([
      ['OSTREL', 'Oh strel', null],
      ['Kokoro', 'kˈOkəɹO', 'a'],
      ['Vue', 'view', null],
      ['kokoro', 'x', 'a'],
      ['Ostrel', 'Oss trel', 'b'],
    ])
  })
})

describe('search and words', () => {
  it('finds entries by their words or replacement, keeping their place in the list', () => {
    const entries = [ostrel, kokoro]
    expect(searchEntries(entries, ' oss ').map((r) => r.index)).toEqual([0])
    expect(searchEntries(entries, 'kəɹ').map((r) => r.index)).toEqual([1])
    expect(searchEntries(entries, '')).toHaveLength(2)
    expect(searchEntries(entries, 'nothing')).toEqual([])
  })

  it.each([
    ['Hello Ostrel, again', 8, 'Ostrel'],
    ['Hello Ostrel, again', 12, 'Ostrel'],
    ['Hello Ostrel, again', 13, ''],
    ["don't 'quote'", 2, "don't"],
    ["don't 'quote'", 9, 'quote'],
    ['Ångström-like café', 3, 'Ångström-like'],
    ['東京 に', 1, '東京'],
  ])('finds the word of %j at %i', (text, offset, word) => {
    expect(wordAround(text, offset)).toBe(word)
  })
})

describe('adding from a clip', () => {
  it('adds to the saved list, in place of an entry for the same words', async () => {
    handle('get_pronunciations', {
      entries: [ostrel, kokoro],
      error: null,
      phonemeLanguages: ['a'],
    })
    handle('set_pronunciations', ({ entries }: Record<string, unknown>) => ({ entries }))
    const added = { ...ostrel, say: 'Ost rel' }
    expect(await addPronunciation(added)).toEqual([added, kokoro])
    expect(callsOf('set_pronunciations')).toHaveLength(1)
  })
})
