import { describe, expect, it } from 'vitest'
import { wavSeconds } from './wavLength'

// A WAV file: "RIFF", "WAVE", then the given chunks (tag, declared size, bytes that follow).
function wav(chunks: [string, number, number][]): Uint8Array {
  const length = 12 + chunks.reduce((n, [, , bytes]) => n + 8 + bytes, 0)
  const out = new Uint8Array(length)
  const view = new DataView(out.buffer)
  const tag = (at: number, text: string) =>
    out.set(
      [...text].map((c) => c.charCodeAt(0)),
      at,
    )
  tag(0, 'RIFF')
  tag(8, 'WAVE')
  let at = 12
  for (const [name, size, bytes] of chunks) {
    tag(at, name)
    view.setUint32(at + 4, size, true)
    if (name === 'fmt ') {
      view.setUint16(at + 8, 1, true)
      view.setUint32(at + 16, 48000, true) // 24 kHz, 16-bit mono
    }
    at += 8 + bytes
  }
  return out
}

describe("a WAV clip's length from its header", () => {
  it.each([
    [
      'one second of data',
      wav([
        ['fmt ', 16, 16],
        ['data', 48000, 48000],
      ]),
      1,
    ],
    [
      'an odd-sized chunk before the data, padded to an even length',
      wav([
        ['fmt ', 16, 16],
        ['LIST', 3, 4],
        ['data', 24000, 24000],
      ]),
      0.5,
    ],
    [
      'a stream of unknown length: the bytes that follow',
      wav([
        ['fmt ', 16, 16],
        ['data', 0xffffffff, 96000],
      ]),
      2,
    ],
    [
      'a file cut short: the bytes there are',
      wav([
        ['fmt ', 16, 16],
        ['data', 96000, 48000],
      ]),
      1,
    ],
    ['data before any format', wav([['data', 48000, 48000]]), null],
    ['no data chunk', wav([['fmt ', 16, 16]]), null],
    ['not a WAV file', new TextEncoder().encode('ID3 and then some mp3 frames'), null],
    ['fewer bytes than a header', new Uint8Array([82, 73, 70, 70]), null],
  ])('%s', (_, bytes, seconds) => {
    expect(wavSeconds(bytes)).toBe(seconds)
  })
})
