import type { AppSettings } from '@/stores/types'

/** The page's editable copy of the settings (speed as the drop-down's text). */
export interface SettingsForm {
  defaultVoice: string
  defaultSpeed: string
  port: number | string
  deleteFilesOnRemove: boolean
}

export function formFromSettings(settings: AppSettings): SettingsForm {
  return {
    defaultVoice: settings.default_voice,
    defaultSpeed: String(settings.default_speed),
    port: settings.port,
    deleteFilesOnRemove: settings.delete_files_on_remove ?? true,
  }
}

/** All four fields as the core stores them; the port is sent as the field holds it. */
export function settingsFromForm(form: SettingsForm): AppSettings {
  return {
    default_voice: form.defaultVoice,
    default_speed: parseFloat(form.defaultSpeed),
    port: form.port as number,
    delete_files_on_remove: form.deleteFilesOnRemove,
  }
}

/** The range the port field offers: below 1024 needs privileges to listen on. */
export const MIN_PORT = 1024
export const MAX_PORT = 65535
export const PORT_ERROR = `Enter a port from ${MIN_PORT} to ${MAX_PORT}`

/** Why the field's port cannot be saved, or null when it can. */
export function portError(port: number | string): string | null {
  // A number input hands over '' for an empty or unreadable entry.
  const value = typeof port === 'string' ? (port.trim() === '' ? NaN : Number(port)) : port
  return Number.isInteger(value) && value >= MIN_PORT && value <= MAX_PORT ? null : PORT_ERROR
}
