// How a download ended, as the shell reports it once the file is written (or
// not): a toast for each, saying where the file now is. A download the user cancelled in the file chooser
// needs no message.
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

export function reportDownloads(): Unlisten {
  const unlisteners = [
    listen<DownloadFinished>('download-finished', ({ path }) =>
      toast.success('Audio saved', `Saved to ${path}`),
    ),
    listen<DownloadFailed>('download-failed', ({ fileName, error }) =>
      toast.error('Failed to download file', `${fileName}: ${error}`),
    ),
  ]
  return () => unlisteners.forEach((unlisten) => unlisten())
}
