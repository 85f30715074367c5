// The Generate page's working state and its actions, apart from how they are drawn.
import { effectScope, reactive, ref, watch } from 'vue'
import { invoke } from '@/lib/ipc'
import { errorText } from '@/lib/errors'
import { toast } from '@/lib/toast'
import { AudioUrls } from './audioUrls'
import {
  adoptRun,
  cancelRun,
  discardRun,
  releaseRun,
  runProgress,
  runsOwnedBy,
  startRun,
  type Run,
  type RunProgress,
} from './generationRuns'
import { newUuid } from './resultFormat'
import {
  DEFAULT_FORM,
  GENERATE_STATE_KEY,
  applyHandOver,
  applySavedForm,
  applySettingsDefaults,
  deletesFilesOnRemove,
  loadSavedState,
  takeHandOver,
  writeSavedState,
  type FormState,
  type GenerateSettings,
  type SavedGenerateState,
  type SavedGeneration,
} from './savedState'

export interface Generation extends SavedGeneration {
  loading: boolean
  /** Playable audio made from the file's bytes. */
  src?: string
  /** Reading a restored entry's file failed. */
  fileNotFound?: boolean
  /** A restored entry whose audio is still being read. */
  restoring?: boolean
  /** Restored while marked loading, with no run left to finish it (the window was reloaded or restarted). */
  orphaned?: boolean
  /** Cancel was asked for and the generation has not stopped yet. */
  cancelling?: boolean
}

/** Delay after opening before changes are written back, so restoring does not write over the saved state. */
export const SAVE_DELAY_MS = 100

export interface GenerateModelOptions {
  storage?: Storage
  settings: () => GenerateSettings | undefined
  /** Called after a finished result has replaced its loading card. */
  onResultReady?: (id: string) => void
}

export function createGenerateModel(options: GenerateModelOptions) {
  const storage = options.storage ?? window.localStorage
  const form = reactive<FormState>({ ...DEFAULT_FORM })
  const generations = ref<Generation[]>([])
  const generating = ref(false)
  const urls = new AudioUrls()
  const scope = effectScope()
  let saveTimer: ReturnType<typeof setTimeout> | undefined
  let closed = false
  // This page's claim on the generations it shows while they run.
  const owner = Symbol('generate page')

  function snapshot(): SavedGenerateState {
    return {
      inputText: form.inputText,
      selectedVoice: form.selectedVoice,
      selectedSpeed: form.selectedSpeed,
      layoutMode: form.layoutMode,
      generations: generations.value.map(
        ({ id, voice, text, speed, timestamp, loading, filePath, cancelled }) => ({
          id,
          voice,
          text,
          speed,
          timestamp,
          loading,
          filePath,
          cancelled,
        }),
      ),
    }
  }

  function save(): void {
    writeSavedState(storage, snapshot())
  }

  function indexOf(id: string): number {
    return generations.value.findIndex((g) => g.id === id)
  }

  /** Restored entries whose file has been asked for: each is read once. */
  const requested = new Set<string>()

  async function rebuild(entry: Generation): Promise<void> {
    if (!entry.filePath) return
    try {
      const src = await urls.load(entry.filePath)
      const index = indexOf(entry.id)
      if (index < 0) urls.revoke(src)
      else generations.value[index] = { ...generations.value[index], src, restoring: false }
    } catch (error) {
      if (closed) return
      console.error('Failed to load audio file:', error)
      const index = indexOf(entry.id)
      if (index >= 0)
        generations.value[index] = {
          ...generations.value[index],
          fileNotFound: true,
          restoring: false,
        }
    }
  }

  /**
   * Reads a restored result's audio, once. Cards ask as they come into view, so a
   * long list of saved results is not read (and held in memory) all at once per visit.
   */
  async function loadAudio(id: string): Promise<void> {
    const entry = generations.value[indexOf(id)]
    if (!entry?.restoring || requested.has(id)) return
    requested.add(id)
    await rebuild(entry)
  }

  /** Restores the saved state, applies defaults and the hand-over, then starts saving. */
  async function open(): Promise<void> {
    const saved = loadSavedState(storage)
    if (saved) applySavedForm(form, saved)
    else applySettingsDefaults(form, options.settings())
    const handOver = takeHandOver(storage)
    if (handOver) applyHandOver(form, handOver)

    scope.run(() => {
      watch(
        options.settings,
        (settings) => {
          if (!form.inputText.trim() && storage.getItem(GENERATE_STATE_KEY) === null) {
            applySettingsDefaults(form, settings)
          }
        },
        { deep: true },
      )
    })

    if (saved && Array.isArray(saved.generations)) {
      // A generation started on an earlier visit may still be running, or have
      // ended since; its run finishes the card here.
      const adopted: Array<[Generation, Run]> = []
      generations.value = saved.generations.map((g) => {
        const run = g.loading === true ? adoptRun(g.id, owner) : null
        const entry: Generation = {
          ...g,
          loading: g.loading === true,
          orphaned: g.loading === true && !run,
          restoring: Boolean(g.filePath),
        }
        if (run) adopted.push([entry, run])
        return entry
      })
      for (const [entry, run] of adopted) void finish(entry, run)
    }
    if (closed) return
    saveTimer = setTimeout(() => {
      scope.run(() => {
        watch(() => [form.inputText, form.selectedVoice, form.selectedSpeed, form.layoutMode], save)
        watch(generations, save, { deep: true })
      })
    }, SAVE_DELAY_MS)
  }

  /**
   * Applies a run's outcome to its card: the finished clip; a cancelled run's card
   * says so; on failure the card goes and its text comes back.
   */
  async function finish(entry: SavedGeneration, run: Run): Promise<void> {
    const { id, text, voice, speed } = entry
    const result = await run.outcome
    if (run.owner !== owner || run.discarded) return
    try {
      if ('cancelled' in result) {
        const index = indexOf(id)
        if (index >= 0)
          generations.value[index] = { id, voice, text, speed, loading: false, cancelled: true }
        return
      }
      if ('error' in result) throw result.error
      const src = await urls.load(result.filePath)
      const index = indexOf(id)
      if (index < 0) urls.revoke(src)
      else {
        generations.value[index] = {
          id,
          voice,
          text,
          speed,
          filePath: result.filePath,
          src,
          timestamp: result.timestamp,
          loading: false,
        }
        options.onResultReady?.(id)
      }
      toast.success('Audio generated successfully')
    } catch (error) {
      toast.error(`Failed to generate audio: ${errorText(error)}`)
      const index = indexOf(id)
      if (index >= 0) generations.value.splice(index, 1)
      // The typed text is not lost: back into the box, unless something new is being typed there.
      if (!form.inputText.trim()) form.inputText = text
    } finally {
      releaseRun(id, owner, true)
    }
  }

  async function generate(): Promise<void> {
    const text = form.inputText
    if (!text.trim()) return
    generating.value = true
    const id = newUuid()
    const voice = form.selectedVoice
    const speed = Number(form.selectedSpeed)
    generations.value.push({ id, voice, text, speed, loading: true })
    form.inputText = ''
    try {
      await finish({ id, voice, text, speed }, startRun(id, { text, voice, speed }, owner, storage))
    } finally {
      generating.value = false
    }
  }

  async function deleteFile(filePath: string): Promise<void> {
    try {
      await invoke('delete_tts_file', { filePath })
    } catch (error) {
      console.error('Failed to delete TTS file:', error)
    }
  }

  async function remove(id: string): Promise<void> {
    const entry = generations.value[indexOf(id)]
    if (!entry) return
    if (entry.loading) discardRun(id, deletesFilesOnRemove(options.settings()))
    urls.revoke(entry.src)
    if (entry.filePath && deletesFilesOnRemove(options.settings())) await deleteFile(entry.filePath)
    const index = indexOf(id)
    if (index >= 0) generations.value.splice(index, 1)
  }

  async function clearAll(): Promise<void> {
    urls.revokeAll()
    const entries = generations.value
    for (const g of entries)
      if (g.loading) discardRun(g.id, deletesFilesOnRemove(options.settings()))
    if (deletesFilesOnRemove(options.settings())) {
      await Promise.all(entries.filter((g) => g.filePath).map((g) => deleteFile(g.filePath!)))
    }
    generations.value = []
    if (!closed) save()
  }

  /** Asks to stop a running generation; its card shows that it is stopping. */
  async function cancel(id: string): Promise<void> {
    const index = indexOf(id)
    if (index < 0 || !generations.value[index].loading) return
    generations.value[index] = { ...generations.value[index], cancelling: true }
    try {
      await cancelRun(id)
    } catch (error) {
      const again = indexOf(id)
      if (again >= 0) generations.value[again] = { ...generations.value[again], cancelling: false }
      toast.error(`Failed to cancel the generation: ${errorText(error)}`)
    }
  }

  /** The progress the core last reported for a running generation, if any. */
  function progressOf(id: string): RunProgress | undefined {
    return runProgress.get(id)
  }

  function reuse(id: string): void {
    const entry = generations.value[indexOf(id)]
    if (!entry) return
    form.inputText = entry.text
    form.selectedVoice = entry.voice
  }

  function useExample(text: string, voice: string): void {
    form.inputText = text
    form.selectedVoice = voice
  }

  /** Leaving the page: stop saving and revoke every object URL made here. */
  function close(): void {
    // Still running: whatever comes of it is kept in the saved state, or taken up
    // by the next visit; so the saved state must show its card.
    const running = runsOwnedBy(owner)
    if (running.length && !closed) save()
    for (const id of running) releaseRun(id, owner, false)
    closed = true
    clearTimeout(saveTimer)
    scope.stop()
    urls.close()
  }

  return {
    form,
    generations,
    generating,
    urls,
    open,
    loadAudio,
    generate,
    remove,
    clearAll,
    cancel,
    progressOf,
    reuse,
    useExample,
    close,
  }
}

export type GenerateModel = ReturnType<typeof createGenerateModel>
