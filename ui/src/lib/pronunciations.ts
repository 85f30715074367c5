// The pronunciation dictionary as the window edits it: entries, the commands that read,
// save, preview and speak them, and the dictionary file's JSON form used for import and
// export ({"entries": [...]}, each entry as the core stores it).
import { invoke } from './ipc'
import { VOICE_GROUPS } from './voices'

export type ReplacementKind = 'say' | 'phonemes'

/** One entry as the core stores it: exactly one of `say` and `phonemes`. */
export interface PronunciationEntry {
  match: string
  say?: string | null
  phonemes?: string | null
  caseSensitive: boolean
  /** A Kokoro language code (the first letter of a voice's key), or null for every language. */
  language: string | null
}

/** The editor's form of an entry: the replacement and what kind it is. */
export interface EntryDraft {
  match: string
  kind: ReplacementKind
  replacement: string
  caseSensitive: boolean
  language: string | null
}

export interface PronunciationDictionary {
  entries: PronunciationEntry[]
  /** Why the dictionary file could not be read (the core kept it aside), or null. */
  error: string | null
  /** The languages whose G2P takes phonemes as a replacement. */
  phonemeLanguages: string[]
}

export interface PronunciationPreview {
  language: string
  dictionaryText: string
  spokenText: string
  phonemes: string
}

export const MAX_MATCH_LENGTH = 200
export const MAX_REPLACEMENT_LENGTH = 1000
// Phonemes reach the G2P inside its inline form "[word](/phonemes/)".
const PHONEME_BREAKERS = /[[\]()/\r\n]/

/** Each language code with the name the voice list gives it, in the voice list's order. */
export const LANGUAGES: ReadonlyArray<{ code: string; name: string }> = VOICE_GROUPS.map(
  (group) => ({ code: group.voices[0]!.key.charAt(0), name: group.name }),
)

export function languageName(code: string | null): string {
  if (code === null) return 'All languages'
  return LANGUAGES.find((language) => language.code === code)?.name ?? code
}

/** The language a voice speaks: the first letter of its key. */
export function voiceLanguage(voice: string): string {
  return voice.charAt(0)
}

export function emptyDraft(match = ''): EntryDraft {
  return { match, kind: 'say', replacement: '', caseSensitive: false, language: null }
}

export function draftOf(entry: PronunciationEntry): EntryDraft {
  const phonemes = typeof entry.phonemes === 'string'
  return {
    match: entry.match,
    kind: phonemes ? 'phonemes' : 'say',
    replacement: (phonemes ? entry.phonemes : entry.say) ?? '',
    caseSensitive: entry.caseSensitive,
    language: entry.language,
  }
}

/** The entry sent to the core: only the replacement the draft's kind names. */
export function entryOf(draft: EntryDraft): PronunciationEntry {
  const replacement = { [draft.kind]: draft.replacement.trim() }
  return {
    match: draft.match.trim(),
    ...replacement,
    caseSensitive: draft.caseSensitive,
    language: draft.language,
  }
}

export function replacementOf(entry: PronunciationEntry): { kind: ReplacementKind; text: string } {
  const { kind, replacement } = draftOf(entry)
  return { kind, text: replacement }
}

/** Whether phonemes may replace a word in `language` (every language: where the G2P takes them). */
export function phonemesAllowed(language: string | null, phonemeLanguages: string[]): boolean {
  return language === null ? phonemeLanguages.length > 0 : phonemeLanguages.includes(language)
}

/** What keeps a draft from being saved, or null. The core checks again. */
export function draftError(draft: EntryDraft, phonemeLanguages: string[]): string | null {
  const match = draft.match.trim()
  if (!match) return 'Enter the word or phrase to replace'
  if ([...match].length > MAX_MATCH_LENGTH)
    return `The word or phrase is longer than ${MAX_MATCH_LENGTH} characters`
  if (!draft.replacement.trim())
    return draft.kind === 'say' ? 'Enter the text to say instead' : 'Enter the phonemes'
  if ([...draft.replacement.trim()].length > MAX_REPLACEMENT_LENGTH)
    return `The replacement is longer than ${MAX_REPLACEMENT_LENGTH} characters`
  if (draft.kind === 'phonemes' && PHONEME_BREAKERS.test(draft.replacement))
    return 'Phonemes cannot hold brackets, parentheses, slashes or line breaks'
  if (draft.kind === 'phonemes' && /[[\]]/.test(draft.match))
    return 'A word or phrase given phonemes cannot hold square brackets'
  if (draft.kind === 'phonemes' && !phonemesAllowed(draft.language, phonemeLanguages))
    return `${languageName(draft.language)} takes no phonemes: use "Say as"`
  return null
}

/** Two entries for the same words in the same scope: an import replaces the older one. */
function sameTarget(a: PronunciationEntry, b: PronunciationEntry): boolean {
  if (a.language !== b.language || a.caseSensitive !== b.caseSensitive) return false
  return a.caseSensitive ? a.match === b.match : a.match.toLowerCase() === b.match.toLowerCase()
}

/** `added` over `entries`: an added entry takes the place of one for the same words and scope. */
export function mergeEntries(
  entries: PronunciationEntry[],
  added: PronunciationEntry[],
): PronunciationEntry[] {
  const merged = [...entries]
  for (const entry of added) {
    const at = merged.findIndex((old) => sameTarget(old, entry))
    if (at >= 0) merged[at] = entry
    else merged.push(entry)
  }
  return merged
}

export function searchEntries(
  entries: PronunciationEntry[],
  query: string,
): Array<{ entry: PronunciationEntry; index: number }> {
  const needle = query.trim().toLowerCase()
  const all = entries.map((entry, index) => ({ entry, index }))
  if (!needle) return all
  return all.filter(({ entry }) =>
    [entry.match, entry.say, entry.phonemes].some((text) => text?.toLowerCase().includes(needle)),
  )
}

/** The dictionary file's form, as export writes it and import reads it. */
export function exportText(entries: PronunciationEntry[]): string {
  return (
    JSON.stringify({ entries: entries.map((entry) => entryOf(draftOf(entry))) }, null, 2) + '\n'
  )
}

const entryError = (number: number, why: string) => new Error(`Entry ${number}: ${why}`)

/**
 * Reads an exported file; throws an Error naming the first entry (by its place in the file)
 * that is not one or that the editor would refuse.
 */
export function parseImport(text: string, phonemeLanguages: string[]): PronunciationEntry[] {
  let data: unknown
  try {
    data = JSON.parse(text)
  } catch {
    throw new Error('The file is not JSON')
  }
  const list = (data as { entries?: unknown } | null)?.entries
  if (!Array.isArray(list)) throw new Error('The file has no "entries" list')
  return list.map((item: unknown, i) => {
    const number = i + 1
    if (typeof item !== 'object' || item === null) throw entryError(number, 'not an object')
    const raw = item as Record<string, unknown>
    if (typeof raw.match !== 'string' || !raw.match.trim())
      throw entryError(number, '"match" must be a non-empty text')
    const say = typeof raw.say === 'string'
    const phonemes = typeof raw.phonemes === 'string'
    if (say === phonemes) throw entryError(number, 'give exactly one of "say" and "phonemes"')
    const language = raw.language ?? null
    if (language !== null && typeof language !== 'string')
      throw entryError(number, '"language" must be a language code or null')
    const entry = {
      match: raw.match,
      ...(say ? { say: raw.say as string } : { phonemes: raw.phonemes as string }),
      caseSensitive: raw.caseSensitive === true,
      language,
    }
    const why = draftError(draftOf(entry), phonemeLanguages)
    if (why) throw entryError(number, why)
    return entry
  })
}

export function getPronunciations(): Promise<PronunciationDictionary> {
  return invoke<PronunciationDictionary>('get_pronunciations')
}

/** Saves the whole list; resolves with the entries as saved. */
export async function setPronunciations(
  entries: PronunciationEntry[],
): Promise<PronunciationEntry[]> {
  // The core gives the unused replacement as null; it is sent without it.
  const saved = await invoke<PronunciationEntry[] | { entries: PronunciationEntry[] }>(
    'set_pronunciations',
    { entries: entries.map((entry) => entryOf(draftOf(entry))) },
  )
  return Array.isArray(saved) ? saved : saved.entries
}

/** Adds one entry to the saved dictionary, in place of one for the same words and scope. */
export async function addPronunciation(entry: PronunciationEntry): Promise<PronunciationEntry[]> {
  const { entries } = await getPronunciations()
  return setPronunciations(mergeEntries(entries, [entry]))
}

export function previewPronunciation(text: string, voice: string): Promise<PronunciationPreview> {
  return invoke<PronunciationPreview>('preview_pronunciation', { text, voice })
}

/** The entry spoken in `voice`, as WAV bytes. */
export async function speakPronunciation(
  entry: PronunciationEntry,
  voice: string,
): Promise<Uint8Array> {
  const bytes = await invoke<Uint8Array | number[]>('speak_pronunciation', { entry, voice })
  return bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes)
}

const WORD_CHAR = /[\p{L}\p{N}\p{M}'’-]/u

/** The word of `text` at `offset` (a caret position), or '' between words. */
export function wordAround(text: string, offset: number): string {
  let start = Math.max(0, Math.min(offset, text.length))
  let end = start
  while (start > 0 && WORD_CHAR.test(text[start - 1]!)) start--
  while (end < text.length && WORD_CHAR.test(text[end]!)) end++
  // Apostrophes and hyphens join words; at either end they are punctuation.
  return text
    .slice(start, end)
    .replace(/^['’-]+|['’-]+$/g, '')
    .slice(0, MAX_MATCH_LENGTH)
}
