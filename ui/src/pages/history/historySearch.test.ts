import { describe, expect, it } from 'vitest'
import { searchFiles } from './historySearch'
import type { TtsFileInfo } from './ttsFile'

function clip(name: string, text: string | null, voice = 'af_heart'): TtsFileInfo {
  return {
    file_path: `/lib/${name}`, file_name: name, created_at: 0, file_size: 1,
    metadata: text === null ? null : { text, voice, speed: 1, created_at: 0 },
  }
}

const library = [
  clip('a.wav', 'The Zebra crossing', 'bf_emma'),
  clip('b.wav', 'Café au lait', 'am_adam'),
  clip('c.wav', 'A zebra in the café', 'af_heart'),
  clip('d.wav', null),
]

describe('history search', () => {
  it.each([
    ['', ['a.wav', 'b.wav', 'c.wav', 'd.wav']],
    ['   ', ['a.wav', 'b.wav', 'c.wav', 'd.wav']],
    ['zebra', ['a.wav', 'c.wav']], // any case
    ['cafe', ['b.wav', 'c.wav']], // accents ignored
    ['zebra cafe', ['c.wav']], // every word must occur
    ['emma', ['a.wav']], // the voice's display name
    ['am_adam', ['b.wav']], // the voice key
    ['d.wav', ['d.wav']], // a clip without a sidecar is found by its file name
    ['giraffe', []],
  ])('%j finds %j', (query, names) => {
    expect(searchFiles(library, query).map((f) => f.file_name)).toEqual(names)
  })
})
