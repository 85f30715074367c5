// Texts of a Generate result card.

/** The saved file's name (the last part of its path); empty while there is no file. */
export function resultFileName(filePath: string | undefined): string {
  return filePath ? filePath.slice(filePath.lastIndexOf('/') + 1) : ''
}

/** "Kokoro • Heart • 1.25x"; the speed part only when the speed is known. */
export function resultFooter(voiceName: string, speed: number | null | undefined): string {
  const base = `Kokoro • ${voiceName}`
  return typeof speed === 'number' && Number.isFinite(speed) ? `${base} • ${speed}x` : base
}

const two = (n: number): string => String(n).padStart(2, '0')

/** "Today 09:05" for a result from today, otherwise "04/03/2025"; empty without a time. */
export function resultTime(timestamp: string | undefined, now: Date = new Date()): string {
  if (!timestamp) return ''
  const at = new Date(timestamp)
  if (Number.isNaN(at.getTime())) return ''
  const sameDay =
    at.getFullYear() === now.getFullYear() && at.getMonth() === now.getMonth() && at.getDate() === now.getDate()
  if (sameDay) return `Today ${two(at.getHours())}:${two(at.getMinutes())}`
  return `${two(at.getDate())}/${two(at.getMonth() + 1)}/${at.getFullYear()}`
}

/** A version 4 UUID; made from getRandomValues because randomUUID needs a secure context. */
export function newUuid(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16))
  bytes[6] = (bytes[6] & 0x0f) | 0x40
  bytes[8] = (bytes[8] & 0x3f) | 0x80
  const hex = [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('')
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`
}
