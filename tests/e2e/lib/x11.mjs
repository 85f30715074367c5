// The application's window as the X server sees it (xwininfo, xprop and the
// xsend helper that run.sh builds).
import { execFileSync } from 'node:child_process'

const XSEND = process.env.OSTREL_E2E_XSEND

function run(command, args) {
  return execFileSync(command, args, { encoding: 'utf8', timeout: 10_000 })
}

// The top-level window titled "Ostrel" of WM class "ostrel" (the window of
// the tray's fallback icon and GTK's leader window are left out).
export function findMainWindow() {
  const tree = run('xwininfo', ['-root', '-children'])
  for (const line of tree.split('\n')) {
    const match = line.match(/^\s*(0x[0-9a-f]+) "Ostrel": \("ostrel" "Ostrel"\)\s+(\d+)x(\d+)/)
    if (match && Number(match[2]) > 10) return match[1]
  }
  return null
}

export function windowInfo(id) {
  const info = run('xwininfo', ['-id', id])
  return {
    viewable: /Map State: IsViewable/.test(info),
    width: Number(info.match(/Width: (\d+)/)[1]),
    height: Number(info.match(/Height: (\d+)/)[1]),
  }
}

export function windowProperties(id) {
  return run('xprop', ['-id', id])
}

export function requestClose(id) {
  run(XSEND, ['close', id])
}

export function typeKeys(id, keys) {
  run(XSEND, ['key', id, keys])
}

// A PNG of the whole window as it is on screen.
export function captureWindow(id, file) {
  run('/usr/bin/import', ['-window', id, file])
}

// A pointer click at a point of the window, e.g. button 3 for a right-click.
export function clickAt(id, x, y, button = 1) {
  run(XSEND, ['click', id, String(Math.round(x)), String(Math.round(y)), String(button)])
}

// The X client a window id belongs to: the server hands each connection its
// own id range (21 low bits for the client's ids).
function clientOf(id) {
  return Math.floor(Number(id) / 0x200000)
}

// Ids of the shown override-redirect windows of the client that owns
// `windowId`: its menus and other popups, not those of other programs (the
// notification daemon's bubbles, for one).
export function shownPopups(windowId) {
  const tree = run('xwininfo', ['-root', '-children'])
  const ids = [...tree.matchAll(/^\s*(0x[0-9a-f]+) /gm)].map((m) => m[1])
  const owner = clientOf(windowId)
  return ids.filter((id) => {
    if (clientOf(id) !== owner) return false
    try {
      const info = run('xwininfo', ['-id', id])
      return /Map State: IsViewable/.test(info) && /Override Redirect State: yes/.test(info)
    } catch {
      return false // gone in the meantime
    }
  })
}
