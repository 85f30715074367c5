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
