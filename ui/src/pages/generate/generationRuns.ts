// Generations outlive the Generate page that started them: leaving the page
// does not stop the engine, and what it makes must not be lost. Each run is
// kept here, for the window's life, by its card's id. While a page owns the run
// the page applies its outcome; a page that closes lets go of its runs, the next
// page adopts the ones its saved state still shows as loading, and a run that
// ends while no page owns it is written into the saved state directly.
//
// The core reports each run's progress ("generation-progress": segments done of
// the total, by the card's id) and stops a run on "cancel_generation"; a
// cancelled run saves nothing.
import { reactive } from 'vue'
import { invoke, listen } from '@/lib/ipc'
import { errorText } from '@/lib/errors'
import { toast } from '@/lib/toast'
import { loadSavedState, writeSavedState } from './savedState'

export interface GenerateArgs {
  text: string
  voice: string
  speed: number
}

export type RunOutcome =
  { filePath: string; timestamp: string } | { error: unknown } | { cancelled: true }

export interface RunProgress {
  done: number
  total: number
}

export interface Run {
  readonly outcome: Promise<RunOutcome>
  owner: symbol | null
  /** Its card was removed while it ran: nobody applies it; `deleteFile` says whether its file goes. */
  discarded?: { deleteFile: boolean }
  /** Cancel was asked for: the run ends without a clip once the core stops it. */
  cancelling?: boolean
}

const runs = new Map<string, Run>()

/** The latest progress of each running generation, by card id (reactive: cards draw it). */
export const runProgress = reactive(new Map<string, RunProgress>())

let progressListener: (() => void) | null = null

function listenForProgress(): void {
  if (progressListener) return
  progressListener = listen<{ generationId?: unknown; done?: unknown; total?: unknown }>(
    'generation-progress',
    ({ generationId, done, total }) => {
      if (typeof generationId !== 'string' || !runs.has(generationId)) return
      if (typeof done !== 'number' || typeof total !== 'number' || total <= 0) return
      runProgress.set(generationId, { done: Math.min(done, total), total })
    },
  )
}

/** Starts `generate_tts` for the card `id`, owned by `owner`. */
export function startRun(id: string, args: GenerateArgs, owner: symbol, storage: Storage): Run {
  listenForProgress()
  const run: Run = {
    owner,
    outcome: invoke<string>('generate_tts', { ...args, generationId: id }).then(
      (filePath): RunOutcome => ({ filePath, timestamp: new Date().toISOString() }),
      // Whatever ends a run that was asked to stop, it was stopped.
      (error: unknown): RunOutcome => (run.cancelling ? { cancelled: true } : { error }),
    ),
  }
  runs.set(id, run)
  // Registered before any owner awaits the outcome, so this runs first: an owner
  // that let go in the meantime is seen here.
  void run.outcome.then((result) => {
    runProgress.delete(id)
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

/** Asks the core to stop the run of card `id`; it ends with `{ cancelled: true }` unless it finished first. */
export async function cancelRun(id: string): Promise<void> {
  const run = runs.get(id)
  if (!run || run.cancelling) return
  run.cancelling = true
  try {
    await invoke('cancel_generation', { generationId: id })
  } catch (error) {
    run.cancelling = false
    throw error
  }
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
function settleInStorage(
  storage: Storage,
  id: string,
  args: GenerateArgs,
  result: RunOutcome,
): void {
  const saved = loadSavedState(storage) ?? {}
  const generations = Array.isArray(saved.generations) ? saved.generations : []
  const index = generations.findIndex((g) => g.id === id)
  if ('cancelled' in result) {
    if (index < 0) return
    generations[index] = { ...generations[index], loading: false, cancelled: true }
  } else if ('error' in result) {
    toast.error(`Failed to generate audio: ${errorText(result.error)}`)
    if (index >= 0) generations.splice(index, 1)
    if (!saved.inputText?.trim()) saved.inputText = args.text
  } else {
    toast.success('Audio generated successfully')
    if (index < 0) return
    generations[index] = {
      ...generations[index],
      loading: false,
      filePath: result.filePath,
      timestamp: result.timestamp,
    }
  }
  writeSavedState(storage, { ...saved, generations })
}
