// Generations outlive the Generate page that started them: leaving the page
// does not stop the engine, and what it makes must not be lost. Each run is
// kept here, for the window's life, by its card's id. While a page owns the run
// the page applies its outcome; a page that closes lets go of its runs, the next
// page adopts the ones its saved state still shows as loading, and a run that
// ends while no page owns it is written into the saved state directly.
import { invoke } from '@/lib/ipc'
import { errorText } from '@/lib/errors'
import { toast } from '@/lib/toast'
import { loadSavedState, writeSavedState } from './savedState'

export interface GenerateArgs {
  text: string
  voice: string
  speed: number
}

export type RunOutcome = { filePath: string; timestamp: string } | { error: unknown }

export interface Run {
  readonly outcome: Promise<RunOutcome>
  owner: symbol | null
  /** Its card was removed while it ran: nobody applies it; `deleteFile` says whether its file goes. */
  discarded?: { deleteFile: boolean }
}

const runs = new Map<string, Run>()

/** Starts `generate_tts` for the card `id`, owned by `owner`. */
export function startRun(id: string, args: GenerateArgs, owner: symbol, storage: Storage): Run {
  const outcome: Promise<RunOutcome> = invoke<string>('generate_tts', { ...args }).then(
    (filePath) => ({ filePath, timestamp: new Date().toISOString() }),
    (error: unknown) => ({ error }),
  )
  const run: Run = { outcome, owner }
  runs.set(id, run)
  // Registered before any owner awaits the outcome, so this runs first: an owner
  // that let go in the meantime is seen here.
  void outcome.then((result) => {
    if (run.discarded) {
      runs.delete(id)
      if (run.discarded.deleteFile && 'filePath' in result) {
        invoke('delete_tts_file', { filePath: result.filePath }).catch((error: unknown) =>
          console.error('Failed to delete TTS file:', error),
        )
      }
      return
    }
    if (run.owner !== null) return
    runs.delete(id)
    settleInStorage(storage, id, args, result)
  })
  return run
}

/** Takes over a run started by an earlier visit of the page; null when there is none. */
export function adoptRun(id: string, owner: symbol): Run | null {
  const run = runs.get(id)
  if (!run) return null
  run.owner = owner
  return run
}

/** The owner is done with the run (applied it, or the page closed). */
export function releaseRun(id: string, owner: symbol, applied: boolean): void {
  const run = runs.get(id)
  if (!run || run.owner !== owner) return
  if (applied) runs.delete(id)
  else run.owner = null
}

/** The card of a running generation was removed: its clip is not shown, and deleted if `deleteFile`. */
export function discardRun(id: string, deleteFile: boolean): void {
  const run = runs.get(id)
  if (run) run.discarded = { deleteFile }
}

/** Every run `owner` holds. */
export function runsOwnedBy(owner: symbol): string[] {
  return [...runs].filter(([, run]) => run.owner === owner).map(([id]) => id)
}

// No page is open: the saved state's loading card becomes the finished clip, or
// goes, with its text back in an empty text box.
function settleInStorage(storage: Storage, id: string, args: GenerateArgs, result: RunOutcome): void {
  const saved = loadSavedState(storage) ?? {}
  const generations = Array.isArray(saved.generations) ? saved.generations : []
  const index = generations.findIndex((g) => g.id === id)
  if ('error' in result) {
    toast.error(`Failed to generate audio: ${errorText(result.error)}`)
    if (index >= 0) generations.splice(index, 1)
    if (!saved.inputText?.trim()) saved.inputText = args.text
  } else {
    toast.success('Audio generated successfully')
    if (index < 0) return
    generations[index] = { ...generations[index], loading: false, filePath: result.filePath, timestamp: result.timestamp }
  }
  writeSavedState(storage, { ...saved, generations })
}
