// Texts of a Generate result card.
import { dateTime } from '@/lib/timeFormat'

/** "Kokoro • Heart • 1.25x"; the speed part only when the speed is known. */
export function resultFooter(voiceName: string, speed: number | null | undefined): string {
  const base = `Kokoro • ${voiceName}`
  return typeof speed === 'number' && Number.isFinite(speed) ? `${base} • ${speed}x` : base
}

/** "Today 09:05", in the window's one time format; empty without a time. */
export function resultTime(timestamp: string | undefined, now: Date = new Date()): string {
  if (!timestamp) return ''
  const at = new Date(timestamp)
  return Number.isNaN(at.getTime()) ? '' : dateTime(at, now)
}

/** A version 4 UUID; made from getRandomValues because randomUUID needs a secure context. */
export function newUuid(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16))
  bytes[6] = (bytes[6] & 0x0f) | 0x40
  bytes[8] = (bytes[8] & 0x3f) | 0x80
  const hex = [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('')
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`
}
