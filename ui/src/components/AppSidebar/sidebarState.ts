// Whether the sidebar is open: one state per window, remembered for 7 days.
// Windows under 1000 px (a laptop's half screen) leave the width to the page and
// open it as an overlay panel instead.
import { ref } from 'vue'
import { useEventListener, useMediaQuery } from '@vueuse/core'

export const SIDEBAR_STATE_KEY = 'ostrel-sidebar-state'
export const SIDEBAR_REMEMBER_MS = 7 * 24 * 60 * 60 * 1000

interface Stored {
  open: boolean
  expires: number
}

export function readSidebarOpen(storage: Storage, now = Date.now()): boolean {
  try {
    const raw = storage.getItem(SIDEBAR_STATE_KEY)
    if (!raw) return true
    const stored = JSON.parse(raw) as Stored
    if (
      typeof stored.open !== 'boolean' ||
      typeof stored.expires !== 'number' ||
      stored.expires <= now
    )
      return true
    return stored.open
  } catch {
    return true
  }
}

export function writeSidebarOpen(storage: Storage, open: boolean, now = Date.now()): void {
  try {
    storage.setItem(
      SIDEBAR_STATE_KEY,
      JSON.stringify({ open, expires: now + SIDEBAR_REMEMBER_MS } satisfies Stored),
    )
  } catch {
    // Not remembered when storage is unavailable.
  }
}

const open = ref(readSidebarOpen(window.localStorage))
const openMobile = ref(false)
let isMobile: ReturnType<typeof useMediaQuery> | null = null
let shortcutInstalled = false

function setOpen(value: boolean): void {
  open.value = value
  writeSidebarOpen(window.localStorage, value)
}

function toggle(): void {
  if (isMobile?.value) openMobile.value = !openMobile.value
  else setOpen(!open.value)
}

/** The sidebar state; the first caller also installs the Ctrl/Cmd+B shortcut. */
export function useSidebar() {
  isMobile ??= useMediaQuery('(max-width: 999px)')
  if (!shortcutInstalled) {
    shortcutInstalled = true
    useEventListener(window, 'keydown', (event: KeyboardEvent) => {
      if (
        event.key.toLowerCase() === 'b' &&
        (event.ctrlKey || event.metaKey) &&
        !event.altKey &&
        !event.shiftKey
      ) {
        event.preventDefault()
        toggle()
      }
    })
  }
  return { open, openMobile, isMobile, setOpen, toggle }
}
