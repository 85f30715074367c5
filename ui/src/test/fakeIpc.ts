// A stand-in for '@/lib/ipc' in unit tests: commands answer from handlers the
// test sets, events are pushed with `emit`. Use it with
//   vi.mock('@/lib/ipc', () => import('@/test/fakeIpc'))
// and call `resetIpc()` before each test.
import type { EventHandler, Unlisten } from '@/lib/ipc'

type Handler = (args: Record<string, unknown>) => unknown

const handlers = new Map<string, Handler>()
const listeners = new Map<string, Set<EventHandler>>()

/** Every command call in order, with its arguments. */
export const calls: Array<{ command: string; args: Record<string, unknown> }> = []

export function resetIpc(): void {
  handlers.clear()
  listeners.clear()
  calls.length = 0
}

/** Answers `command` with the handler's value; a thrown value becomes the rejection. */
export function handle(command: string, handler: Handler | unknown): void {
  handlers.set(command, typeof handler === 'function' ? (handler as Handler) : () => handler)
}

/** Makes `command` reject with `error`. */
export function fail(command: string, error: unknown): void {
  handlers.set(command, () => {
    throw error
  })
}

/** A command whose answer the test releases later. */
export function deferred<T = unknown>(command: string) {
  let resolve!: (value: T) => void
  let reject!: (error: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  handlers.set(command, () => promise)
  return { resolve, reject }
}

export function callsOf(command: string) {
  return calls.filter((c) => c.command === command)
}

export function listenerCount(event: string): number {
  return listeners.get(event)?.size ?? 0
}

export function emit(event: string, payload: unknown): void {
  for (const handler of [...(listeners.get(event) ?? [])]) handler(payload)
}

export async function invoke<T = unknown>(
  command: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  calls.push({ command, args })
  const handler = handlers.get(command)
  if (!handler) throw `unknown command ${command}`
  return (await handler(args)) as T
}

export function listen<T = unknown>(event: string, handler: EventHandler<T>): Unlisten {
  let set = listeners.get(event)
  if (!set) {
    set = new Set()
    listeners.set(event, set)
  }
  const entry = handler as EventHandler
  set.add(entry)
  return () => {
    listeners.get(event)?.delete(entry)
  }
}
