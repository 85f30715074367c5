// The engine banner's reading of a failed first start: pip's last lines split
// into what says why (shown first, with Copy) and its retry chatter (behind
// Details), and what the set-up downloads, with the sizes it knows.
import { byteSize } from '@/lib/setupProgress'
import type { SetupProgress } from '@/stores/types'

// "WARNING: Retrying (Retry(total=4, ...)) after connection broken by ...": one per attempt.
const RETRY_NOISE = /Retrying \(Retry\(/
const ERROR_LINE = /^\s*(ERROR|error|fatal)\b|Error:|^\s*\w+(Error|Exception)\b/
const FALLBACK_LINES = 3

export interface PipOutput {
  /** The lines that say why, in their order; empty when there are none. */
  errorLines: string[]
  /** Every other line (retries, "Collecting …"), for Details. */
  otherLines: string[]
}

/**
 * Splits pip's last output lines. The error lines are those pip marks as errors; without such a
 * line, the last few lines that are not retry chatter.
 */
export function splitPipOutput(details: string): PipOutput {
  const lines = details.split('\n').filter((line) => line.trim() !== '')
  const useful = lines.filter((line) => !RETRY_NOISE.test(line))
  let errorLines = useful.filter((line) => ERROR_LINE.test(line))
  if (errorLines.length === 0) errorLines = useful.slice(-FALLBACK_LINES)
  const shown = new Set(errorLines)
  return { errorLines, otherLines: lines.filter((line) => !shown.has(line)) }
}

/** One file the set-up reported while downloading, with the size it knew. */
export interface SeenDownload {
  item: string
  bytesDone: number
  bytesTotal: number | null
}

/** Folds one "tts-init-progress" report into the downloads seen so far (keyed by item). */
export function noteDownload(seen: SeenDownload[], p: SetupProgress): SeenDownload[] {
  if (p.action !== 'downloading') return seen
  const item = p.step === 'runtime' ? 'Python runtime' : p.item || 'speech model'
  const rest = seen.filter((d) => d.item !== item)
  return [...rest, { item, bytesDone: p.bytes_done, bytesTotal: p.bytes_total }]
}

/** "torch: 12.0 MB of 180.0 MB", or the bytes done when the total is unknown. */
export function downloadLine(d: SeenDownload): string {
  return d.bytesTotal
    ? `${d.item}: ${byteSize(d.bytesDone)} of ${byteSize(d.bytesTotal)}`
    : `${d.item}: ${byteSize(d.bytesDone)}`
}

/** What a first start downloads, as the set-up states it before it knows the exact sizes. */
export const SETUP_DOWNLOADS = [
  'A Python runtime, only when no Python is installed that Ostrel can use (about 30 MB)',
  'The speech packages: several hundred MB, most of it PyTorch; they need about 2.5 GB of free disk space once installed',
  'The Kokoro speech model (about 330 MB) and each voice on its first use (about 0.5 MB each)',
] as const
