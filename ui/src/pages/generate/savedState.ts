// The Generate page's working state as it is kept in local storage between visits,
// and the one-off hand-over record that the History page leaves for it.

export const GENERATE_STATE_KEY = 'ostrel-generate-state'
export const REUSE_KEY = 'ostrel-reuse-generation'

export type LayoutMode = 'sidebar' | 'chat'

export interface FormState {
  inputText: string
  selectedVoice: string
  selectedSpeed: string
  layoutMode: LayoutMode
}

export const DEFAULT_FORM: Readonly<FormState> = {
  inputText: '',
  selectedVoice: 'af_heart',
  selectedSpeed: '1',
  layoutMode: 'sidebar',
}

/** One result as it is stored: no object URL, timestamp as an ISO-8601 text. */
export interface SavedGeneration {
  id: string
  voice: string
  text: string
  speed: number
  timestamp?: string
  loading?: boolean
  filePath?: string
  /** Stopped by the user before it finished: nothing was saved. */
  cancelled?: boolean
}

export interface SavedGenerateState extends Partial<FormState> {
  generations?: SavedGeneration[]
}

export interface HandOver {
  text?: string
  voice?: string
  speed?: number
}

/** The settings fields this page reads. */
export interface GenerateSettings {
  default_voice?: string
  default_speed?: number
  delete_files_on_remove?: boolean
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

/** The saved state, or null when there is none or it cannot be parsed. */
export function loadSavedState(storage: Storage): SavedGenerateState | null {
  try {
    const raw = storage.getItem(GENERATE_STATE_KEY)
    if (raw === null) return null
    const parsed: unknown = JSON.parse(raw)
    if (!isRecord(parsed)) throw new Error('saved state is not an object')
    return parsed as SavedGenerateState
  } catch (error) {
    console.error('Failed to load generate page state:', error)
    return null
  }
}

export function writeSavedState(storage: Storage, state: SavedGenerateState): void {
  try {
    storage.setItem(GENERATE_STATE_KEY, JSON.stringify(state))
  } catch (error) {
    console.error('Failed to save generate page state:', error)
  }
}

/** Takes over every form field the saved state holds. */
export function applySavedForm(form: FormState, saved: SavedGenerateState): void {
  if (typeof saved.inputText === 'string') form.inputText = saved.inputText
  if (typeof saved.selectedVoice === 'string') form.selectedVoice = saved.selectedVoice
  if (typeof saved.selectedSpeed === 'string') form.selectedSpeed = saved.selectedSpeed
  else if (typeof saved.selectedSpeed === 'number') form.selectedSpeed = String(saved.selectedSpeed)
  if (saved.layoutMode === 'sidebar' || saved.layoutMode === 'chat')
    form.layoutMode = saved.layoutMode
}

/** A non-empty default voice and a non-zero default speed become the selection. */
export function applySettingsDefaults(
  form: FormState,
  settings: GenerateSettings | undefined,
): void {
  if (!settings) return
  if (settings.default_voice) form.selectedVoice = settings.default_voice
  if (typeof settings.default_speed === 'number' && settings.default_speed !== 0) {
    form.selectedSpeed = String(settings.default_speed)
  }
}

/** Reads and removes the hand-over record; null when there is none or it does not parse. */
export function takeHandOver(storage: Storage): HandOver | null {
  const raw = storage.getItem(REUSE_KEY)
  if (raw === null) return null
  try {
    const parsed: unknown = JSON.parse(raw)
    return isRecord(parsed) ? (parsed as HandOver) : null
  } catch (error) {
    console.error('Failed to parse reuse data:', error)
    return null
  } finally {
    storage.removeItem(REUSE_KEY)
  }
}

export function applyHandOver(form: FormState, handOver: HandOver): void {
  if (typeof handOver.text === 'string' && handOver.text) form.inputText = handOver.text
  if (typeof handOver.voice === 'string' && handOver.voice) form.selectedVoice = handOver.voice
  if (typeof handOver.speed === 'number' && handOver.speed !== 0)
    form.selectedSpeed = String(handOver.speed)
}

export function writeHandOver(storage: Storage, handOver: Required<HandOver>): void {
  storage.setItem(REUSE_KEY, JSON.stringify(handOver))
}

/** Removing a result deletes its file unless the user turned that off. */
export function deletesFilesOnRemove(settings: GenerateSettings | undefined): boolean {
  return settings?.delete_files_on_remove !== false
}
