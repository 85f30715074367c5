// A saved clip's length without reading it: the library writes every clip as
// 16-bit mono PCM at the model's 24 kHz behind a 44-byte WAV header, so the
// file's size gives its length.
const HEADER_BYTES = 44
const BYTES_PER_SECOND = 24000 * 2

/** Seconds of audio in a saved clip of `fileSize` bytes. */
export function savedClipSeconds(fileSize: number): number {
  return Math.max(0, fileSize - HEADER_BYTES) / BYTES_PER_SECOND
}

// Tenths of a second, without a trailing ".0".
const tenths = (seconds: number): string => String(Math.round(seconds * 10) / 10)

/** "2.4 s", as a tile shows it. */
export function shortLength(seconds: number): string {
  return `${tenths(seconds)} s`
}

/** "2.4 seconds", "1 second", as it is read out. */
export function spokenLength(seconds: number): string {
  const text = tenths(seconds)
  return `${text} ${text === '1' ? 'second' : 'seconds'}`
}
