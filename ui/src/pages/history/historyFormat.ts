// Texts of the History page: day groups, tile names, lengths and times, panel size and date.
// Times and dates come from the window's one format (lib/timeFormat).
import { clipTitle, firstWords } from '@/lib/clipName'
import { savedClipSeconds, shortLength, spokenLength } from '@/lib/clipLength'
import { countOf } from '@/lib/plural'
import { clockTime, dateTime, longDate } from '@/lib/timeFormat'
import type { TtsFileInfo } from './ttsFile'

const WEEKDAYS = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday']

export interface DayGroup {
  key: string
  label: string
  date: string
  files: TtsFileInfo[]
}

function startOfLocalDay(date: Date): Date {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate())
}

function dayKey(date: Date): string {
  return `${date.getFullYear()}-${date.getMonth() + 1}-${date.getDate()}`
}

/** "Today", "Yesterday" or the weekday's name, by local calendar day. */
export function dayLabel(day: Date, now: Date): string {
  const today = startOfLocalDay(now)
  const yesterday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1)
  const key = dayKey(day)
  if (key === dayKey(today)) return 'Today'
  if (key === dayKey(yesterday)) return 'Yesterday'
  return WEEKDAYS[day.getDay()]
}

/** Groups by the local calendar day of `created_at`, newest day first; list order inside a day. */
export function groupByDay(files: readonly TtsFileInfo[], now: Date = new Date()): DayGroup[] {
  const groups = new Map<string, { start: number; group: DayGroup }>()
  for (const file of files) {
    const day = startOfLocalDay(new Date(file.created_at))
    const key = dayKey(day)
    let entry = groups.get(key)
    if (!entry) {
      entry = {
        start: day.getTime(),
        group: { key, label: dayLabel(day, now), date: longDate(day), files: [] },
      }
      groups.set(key, entry)
    }
    entry.group.files.push(file)
  }
  return [...groups.values()].sort((a, b) => b.start - a.start).map((entry) => entry.group)
}

/** Tile name: without ".wav"; longer than 12 characters becomes first 8 + "..." + last 4. */
export function shortName(fileName: string): string {
  const stem = fileName.endsWith('.wav') ? fileName.slice(0, -4) : fileName
  const chars = [...stem]
  if (chars.length <= 12) return stem
  return `${chars.slice(0, 8).join('')}...${chars.slice(-4).join('')}`
}

/** A tile's title: the clip's first words and voice; the short file name for a clip without a sidecar. */
export function tileTitle(file: TtsFileInfo): string {
  return file.metadata
    ? clipTitle(file.metadata.text, file.metadata.voice)
    : shortName(file.file_name)
}

/** "0 B", "1023 B", "1 KB", "1.5 KB", "512 KB", "1.5 MB" */
export function sizeText(bytes: number): string {
  if (bytes === 0) return '0 B'
  const units = ['B', 'KB', 'MB', 'GB']
  let power = 0
  while (power < units.length - 1 && bytes >= 1024 ** (power + 1)) power++
  const value = Math.round((bytes / 1024 ** power) * 10) / 10
  return `${value} ${units[power]}`
}

/** The line under the panel's title: size and date, "1.5 MB • Today 14:03". */
export function sizeAndDate(file: TtsFileInfo, now: Date = new Date()): string {
  return `${sizeText(file.file_size)} • ${dateTime(new Date(file.created_at), now)}`
}

export function countBadge(count: number): string {
  return countOf(count, 'file', 'files')
}

/** A tile's clock time, "14:03" (its day is the group's). */
export function tileTime(file: TtsFileInfo): string {
  return clockTime(new Date(file.created_at))
}

/** A tile's length, "2.4 s". */
export function tileLength(file: TtsFileInfo): string {
  return shortLength(savedClipSeconds(file.file_size))
}

/** A tile's accessible name: "Clip: Hello world, 2.4 seconds, af_heart, 14:03". */
export function tileLabel(file: TtsFileInfo): string {
  const parts = [
    file.metadata ? firstWords(file.metadata.text) : shortName(file.file_name),
    spokenLength(savedClipSeconds(file.file_size)),
    file.metadata?.voice,
    tileTime(file),
  ]
  return `Clip: ${parts.filter(Boolean).join(', ')}`
}
