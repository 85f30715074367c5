// The length of a PCM WAV clip from its header, without decoding it: the bytes of the
// "data" chunk over the "fmt " chunk's byte rate. A "data" size of 0xFFFFFFFF (a
// stream of unknown length) counts the bytes that follow.

/** Seconds of audio in `bytes`, or null when they are not a WAV file this can read. */
export function wavSeconds(bytes: Uint8Array): number | null {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength)
  const tag = (at: number) => String.fromCharCode(...bytes.subarray(at, at + 4))
  if (bytes.length < 12 || tag(0) !== 'RIFF' || tag(8) !== 'WAVE') return null
  let byteRate = 0
  for (let at = 12; at + 8 <= bytes.length;) {
    const size = view.getUint32(at + 4, true)
    if (tag(at) === 'fmt ' && size >= 16 && at + 20 <= bytes.length) {
      byteRate = view.getUint32(at + 16, true)
    } else if (tag(at) === 'data') {
      if (!byteRate) return null
      const available = bytes.length - at - 8
      return Math.min(size, available) / byteRate
    }
    at += 8 + size + (size & 1)
  }
  return null
}
