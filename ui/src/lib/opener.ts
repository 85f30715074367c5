// Opening things outside the web view, with the desktop's default handlers.
// They are commands of the application's table like any other.
import { invoke } from './ipc'

export function openPath(path: string): Promise<void> {
  return invoke('plugin:opener|open_path', { path })
}

export function openUrl(url: string): Promise<void> {
  return invoke('plugin:opener|open_url', { url })
}
