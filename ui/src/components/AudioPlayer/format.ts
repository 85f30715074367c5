/** Minutes, a colon and two-digit seconds; "0:00" while the time is not known. */
export function formatTime(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return '0:00'
  const whole = Math.floor(seconds)
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`
}

/** The name a download is saved under: the URL's last path segment, or "audio.mp3". */
export function downloadName(src: string): string {
  const withoutQuery = src.split(/[?#]/)[0]
  const segment = withoutQuery.slice(withoutQuery.lastIndexOf('/') + 1)
  return segment || 'audio.mp3'
}

/** The console text for a media error code. */
export function playbackErrorText(code: number | undefined): string {
  switch (code) {
    case 1:
      return 'Audio playback aborted'
    case 2:
      return 'Network error while loading audio'
    case 3:
      return 'Audio decoding error'
    case 4:
      return 'Audio source not supported:'
    default:
      return 'Unknown audio error'
  }
}
