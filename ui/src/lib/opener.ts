// Opening things outside the web view, with the desktop's default handlers.
// The shell answers these on its command scheme like any other command.
import { invoke } from './ipc'

export function openPath(path: string): Promise<void> {
  return invoke('plugin:opener|open_path', { path })
}

export function openUrl(url: string): Promise<void> {
  return invoke('plugin:opener|open_url', { url })
}

export function revealItemInDir(path: string): Promise<void> {
  return invoke('plugin:opener|reveal_item_in_dir', { path })
}
