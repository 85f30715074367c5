export const NAV_ITEMS = [
  { label: 'Generate', path: '/' },
  { label: 'History', path: '/history' },
  { label: 'Logs', path: '/logs' },
  { label: 'Settings', path: '/settings' },
  { label: 'About', path: '/about' },
] as const

export type NavPath = (typeof NAV_ITEMS)[number]['path']

/** "Generate" only on exactly "/"; every other item on any path that starts with its own. */
export function isNavItemActive(itemPath: string, currentPath: string): boolean {
  return itemPath === '/' ? currentPath === '/' : currentPath.startsWith(itemPath)
}
