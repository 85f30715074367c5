// Opening folders in the desktop's file manager.
import { openPath } from './opener'

/** Asks the desktop to show a directory; rejects with an error text when that fails. */
export async function openFolder(path: string): Promise<void> {
  await openPath(path)
}

/** The directory part of a file path (everything before its last "/"); empty when there is none. */
export function parentDirectory(filePath: string): string {
  const cut = filePath.lastIndexOf('/')
  return cut < 0 ? '' : filePath.slice(0, cut)
}

/** Opens the directory that holds a file; a path without a directory part is an error. */
export async function openContainingFolder(filePath: string): Promise<void> {
  const dir = parentDirectory(filePath)
  if (!dir) throw 'Invalid directory path'
  await openFolder(dir)
}
