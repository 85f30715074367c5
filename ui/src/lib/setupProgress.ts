// The start-up screen's words for a "tts-init-progress" report.
import type { SetupProgress } from '@/stores/types'

/** "512 bytes", "1.5 kB", "312.0 MB", "2.1 GB" (decimal units, as pip and the core print them). */
export function byteSize(bytes: number): string {
  if (bytes < 1000) return `${Math.round(bytes)} bytes`
  let value = bytes
  for (const unit of ['kB', 'MB', 'GB']) {
    value /= 1000
    if (value < 1000 || unit === 'GB') return `${value.toFixed(1)} ${unit}`
  }
  return ''
}

function amount(p: SetupProgress): string {
  const done = p.bytes_total
    ? `${byteSize(p.bytes_done)} of ${byteSize(p.bytes_total)}`
    : byteSize(p.bytes_done)
  return p.bytes_per_second ? `${done} (${byteSize(p.bytes_per_second)}/s)` : done
}

/** One line under the status badge, for example "Downloading torch (package 3): 12.0 MB of 180.0 MB (5.1 MB/s)". */
export function progressLine(p: SetupProgress): string {
  if (p.step === 'runtime') {
    return p.action === 'unpacking'
      ? 'Unpacking the Python runtime'
      : `Downloading the Python runtime: ${amount(p)}`
  }
  if (p.step === 'packages') {
    if (p.action === 'installing') {
      return p.count
        ? `Installing ${p.count} package${p.count === 1 ? '' : 's'}`
        : 'Installing packages'
    }
    const which = p.item ? `${p.item}${p.index ? ` (package ${p.index})` : ''}` : 'packages'
    return p.bytes_done > 0 || p.bytes_total
      ? `Downloading ${which}: ${amount(p)}`
      : `Downloading ${which}`
  }
  return `Downloading ${p.item || 'the speech model'}: ${amount(p)}`
}

/**
 * What is left of the current download at its average rate so far, once both are known:
 * "About 2 minutes left for this download". Nothing when the numbers would be a guess.
 */
export function progressEstimate(p: SetupProgress): string | null {
  if (p.action !== 'downloading' || !p.bytes_total || !p.bytes_per_second) return null
  const left = Math.max(0, p.bytes_total - p.bytes_done) / p.bytes_per_second
  if (left < 1) return null
  if (left < 60) return `About ${Math.ceil(left / 5) * 5} seconds left for this download`
  const minutes = Math.round(left / 60)
  return minutes === 1
    ? 'About a minute left for this download'
    : `About ${minutes} minutes left for this download`
}
