// The page's only way to the core: named commands with JSON arguments, and
// named events with JSON payloads.
//
// Commands are POSTed to the shell's command scheme with the arguments as the
// JSON body. A JSON answer is the result; an "application/octet-stream" answer
// is a byte result and arrives as a Uint8Array; any other status rejects with
// the error text in the body.
//
// Events arrive through one global dispatcher that the shell calls from its
// main thread: window.__ostrelDispatch(name, payload).
//
// The entry document may have made calls before this code loaded (speech start-up,
// which takes longest): the first invoke of such a command without arguments takes
// that call's answer instead of calling again. Events that arrived before this code
// are handed to the first listener of their name.

export type EventHandler<T = unknown> = (payload: T) => void
export type Unlisten = () => void

const COMMAND_BASE = 'ostrel-ipc://localhost/'

interface EarlyPage {
  events: [string, unknown][]
  calls: Record<string, Promise<Response> | undefined>
}

declare global {
  interface Window {
    __ostrelDispatch?: (event: string, payload: unknown) => void
    __ostrelEarly?: EarlyPage
  }
}

const listeners = new Map<string, Set<EventHandler>>()
const early: EarlyPage | undefined =
  typeof window !== 'undefined' ? window.__ostrelEarly : undefined

function dispatch(event: string, payload: unknown): void {
  for (const handler of [...(listeners.get(event) ?? [])]) {
    try {
      handler(payload)
    } catch (error) {
      console.error(`listener for ${event} failed`, error)
    }
  }
}

if (typeof window !== 'undefined') window.__ostrelDispatch = dispatch

function takeEarlyCall(
  command: string,
  args: Record<string, unknown>,
): Promise<Response> | undefined {
  const call = early?.calls[command]
  if (!call || Object.keys(args).length) return undefined
  delete early.calls[command]
  return call
}

export async function invoke<T = unknown>(
  command: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  let response: Response
  try {
    response = await (takeEarlyCall(command, args) ??
      fetch(COMMAND_BASE + encodeURIComponent(command), {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(args),
      }))
  } catch (error) {
    throw String(error)
  }
  if (!response.ok) throw await response.text()
  const type = response.headers.get('Content-Type') ?? ''
  if (type.startsWith('application/octet-stream')) {
    return new Uint8Array(await response.arrayBuffer()) as T
  }
  return (await response.json()) as T
}

export function listen<T = unknown>(event: string, handler: EventHandler<T>): Unlisten {
  let set = listeners.get(event)
  if (!set) {
    set = new Set()
    listeners.set(event, set)
  }
  const entry = handler as EventHandler
  set.add(entry)
  if (early?.events.some(([name]) => name === event)) {
    const kept = early.events.filter(([name]) => name === event)
    early.events = early.events.filter(([name]) => name !== event)
    for (const [, payload] of kept) entry(payload)
  }
  return () => {
    listeners.get(event)?.delete(entry)
  }
}
