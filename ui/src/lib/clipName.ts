// How a clip is named where people see it: from its own text and voice, not
// from its file's UUID. "Hello from the button · Heart" as a title, and
// "Hello from the button - Heart.wav" as the name a download is saved under.
import { voiceDisplayName } from './voices'

const TITLE_WORDS = 6
const TITLE_CHARS = 48

/** The text's first words (at most 6, at most 48 characters), with "…" when cut. */
export function firstWords(text: string): string {
  const words = text.trim().split(/\s+/).filter(Boolean)
  let out = ''
  let cut = false
  for (const [i, word] of words.entries()) {
    if (i === TITLE_WORDS) {
      cut = true
      break
    }
    const next = out ? `${out} ${word}` : word
    if ([...next].length > TITLE_CHARS) {
      if (!out) out = [...word].slice(0, TITLE_CHARS).join('')
      cut = true
      break
    }
    out = next
  }
  return cut ? `${out}…` : out
}

/** "Hello from the button · Heart"; just the voice when the text is empty. */
export function clipTitle(text: string | null | undefined, voice: string): string {
  const words = firstWords(text ?? '')
  const name = voiceDisplayName(voice)
  return words ? `${words} · ${name}` : name
}

// Characters that file systems or file managers refuse or misread.
// eslint-disable-next-line no-control-regex
const UNSAFE = /[\u0000-\u001f\u007f/\\:*?"<>|]/g

/** "Hello from the button - Heart.wav": the first words without "…", safe as a file name. */
export function clipFileName(text: string | null | undefined, voice: string): string {
  const clean = (s: string) => s.replace(UNSAFE, '').replace(/\s+/g, ' ').trim()
  const words = clean(firstWords(text ?? '').replace(/…$/, '')).replace(/^[.\s]+/, '')
  const name = clean(voiceDisplayName(voice)) || 'audio'
  return `${words ? `${words} - ${name}` : name}.wav`
}
