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

export type EventHandler<T = unknown> = (payload: T) => void
export type Unlisten = () => void

const COMMAND_BASE = 'ostrel-ipc://localhost/'

declare global {
  interface Window {
    __ostrelDispatch?: (event: string, payload: unknown) => void
  }
}

const listeners = new Map<string, Set<EventHandler>>()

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

export async function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  let response: Response
  try {
    response = await fetch(COMMAND_BASE + encodeURIComponent(command), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(args),
    })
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
  return () => {
    listeners.get(event)?.delete(entry)
  }
}
