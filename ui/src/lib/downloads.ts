// Saving a file through the shell, and how a download ended, as the shell reports it once
// the file is written (or not): a toast for each, saying where the file now is. A download
// the user cancelled in the file chooser needs no message.
import { listen, type Unlisten } from './ipc'
import { toast } from './toast'

export interface DownloadFinished {
  fileName: string
  path: string
}

export interface DownloadFailed {
  fileName: string
  error: string
}

/** Offers `url` for saving under `fileName`; the shell asks where and reports the end. */
export function downloadUrl(url: string, fileName: string): void {
  const link = document.createElement('a')
  link.href = url
  link.download = fileName
  document.body.appendChild(link)
  link.click()
  link.remove()
}

/** Offers bytes or text made in the page for saving. */
export function downloadBlob(blob: Blob, fileName: string): void {
  const url = URL.createObjectURL(blob)
  downloadUrl(url, fileName)
  // The shell has read the link's target by the time the download starts.
  setTimeout(() => URL.revokeObjectURL(url), 60_000)
}

function savedTitle(fileName: string): string {
  return fileName.toLowerCase().endsWith('.json') ? 'File saved' : 'Audio saved'
}

export function reportDownloads(): Unlisten {
  const unlisteners = [
    listen<DownloadFinished>('download-finished', ({ fileName, path }) =>
      toast.success(savedTitle(fileName), `Saved to ${path}`),
    ),
    listen<DownloadFailed>('download-failed', ({ fileName, error }) =>
      toast.error('Failed to download file', `${fileName}: ${error}`),
    ),
  ]
  return () => unlisteners.forEach((unlisten) => unlisten())
}
