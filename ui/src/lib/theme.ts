// The colour scheme, kept in local storage. The first start is dark.
import { useColorMode } from '@vueuse/core'

export const COLOR_SCHEME_KEY = 'ostrel-color-scheme'

export type ColorScheme = 'light' | 'dark'

/** Stores "dark" when no choice has been made yet. */
export function ensureColorSchemeChoice(storage: Storage = window.localStorage): void {
  try {
    if (storage.getItem(COLOR_SCHEME_KEY) === null) storage.setItem(COLOR_SCHEME_KEY, 'dark')
  } catch {
    // Storage unavailable: the scheme simply is not remembered.
  }
}

/** The reactive scheme; writing it stores the choice and applies the "dark" class. */
export function useColorScheme() {
  return useColorMode<ColorScheme>({
    storageKey: COLOR_SCHEME_KEY,
    initialValue: 'dark',
    attribute: 'class',
    selector: 'html',
    disableTransition: true,
  })
}
