// The tray icon as a tray host sees it on the session bus: the
// StatusNotifierItem and its com.canonical.dbusmenu menu (through gdbus).
import { execFileSync } from 'node:child_process'

const ITEM_PATH = '/org/ayatana/NotificationItem/com_ostrel_tts'
const MENU_PATH = `${ITEM_PATH}/Menu`

function gdbus(args) {
  return execFileSync('gdbus', ['call', '--session', ...args], { encoding: 'utf8', timeout: 10_000 })
}

// The unique bus name of the process `pid`, or null.
export function busNameOf(pid) {
  const names = gdbus(['--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
    '--method', 'org.freedesktop.DBus.ListNames']).match(/':1\.\d+'/g) ?? []
  for (const quoted of names) {
    const name = quoted.slice(1, -1)
    try {
      const owner = gdbus(['--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
        '--method', 'org.freedesktop.DBus.GetConnectionUnixProcessID', name])
      if (Number(owner.match(/uint32 (\d+)/)?.[1]) === pid) return name
    } catch {}
  }
  return null
}

export function itemProperties(busName) {
  const text = gdbus(['--dest', busName, '--object-path', ITEM_PATH, '--method',
    'org.freedesktop.DBus.Properties.GetAll', 'org.kde.StatusNotifierItem'])
  const props = {}
  for (const [, key, value] of text.matchAll(/'(\w+)': <(?:objectpath )?'([^']*)'>/g)) props[key] = value
  return props
}

// The menu's entries in order: {id, label, enabled, separator}.
export function menuLayout(busName) {
  const text = gdbus(['--dest', busName, '--object-path', MENU_PATH, '--method',
    'com.canonical.dbusmenu.GetLayout', '0', '--', '-1', '@as []'])
  return [...text.matchAll(/<\((\d+), \{([^}]*)\}, @av \[\]\)>/g)].map(([, id, props]) => ({
    id: Number(id),
    label: props.match(/'label': <'([^']*)'>/)?.[1] ?? '',
    enabled: !/'enabled': <false>/.test(props),
    separator: /'type': <'separator'>/.test(props),
  }))
}

// What a tray host does when the user chooses an item.
export function clickMenuItem(busName, label) {
  const item = menuLayout(busName).find((entry) => entry.label === label)
  if (!item) throw new Error(`no tray item labelled ${label}`)
  gdbus(['--dest', busName, '--object-path', MENU_PATH, '--method', 'com.canonical.dbusmenu.Event',
    String(item.id), 'clicked', '<int32 0>', '0'])
}
