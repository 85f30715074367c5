// The History page's search: every word of the query must occur in the clip's text,
// its voice key or the voice's display name, ignoring case and accents.
import { voiceDisplayName } from '@/lib/voices'
import type { TtsFileInfo } from './ttsFile'

function fold(text: string): string {
  return text.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase()
}

function haystack(file: TtsFileInfo): string {
  const meta = file.metadata
  if (!meta) return fold(file.file_name)
  return fold(`${meta.text}\n${meta.voice}\n${voiceDisplayName(meta.voice)}\n${file.file_name}`)
}

/** The files that match every word of `query`, in their order; all of them for a blank query. */
export function searchFiles(files: TtsFileInfo[], query: string): TtsFileInfo[] {
  const words = fold(query).split(/\s+/).filter(Boolean)
  if (!words.length) return files
  return files.filter((file) => {
    const text = haystack(file)
    return words.every((word) => text.includes(word))
  })
}
