import { afterEach, describe, expect, it, vi } from 'vitest'
import { invoke, listen } from './ipc'

function answer(status: number, type: string, body: BodyInit) {
  return new Response(body, { status, headers: { 'Content-Type': type } })
}

afterEach(() => vi.unstubAllGlobals())

describe('invoke', () => {
  it('posts the JSON arguments to the command scheme and returns each kind of answer', async () => {
    const cases: [Response, unknown][] = [
      [answer(200, 'application/json', '{"port":3000}'), { port: 3000 }],
      [answer(200, 'application/json', 'null'), null],
      [
        answer(200, 'application/octet-stream', new Uint8Array([0, 255, 10])),
        new Uint8Array([0, 255, 10]),
      ],
    ]
    for (const [response, expected] of cases) {
      const fetch = vi.fn().mockResolvedValue(response)
      vi.stubGlobal('fetch', fetch)
      const result = await invoke('plugin:opener|open_path', { path: '/a b' })
      expect(result).toEqual(expected)
      if (expected instanceof Uint8Array) expect(result).toBeInstanceOf(Uint8Array)
      const [url, init] = fetch.mock.calls[0]
      expect(url).toBe('ostrel-ipc://localhost/plugin%3Aopener%7Copen_path')
      expect(init).toMatchObject({ method: 'POST', body: '{"path":"/a b"}' })
    }
  })

  it('rejects with the error text of a failed command or transport', async () => {
    vi.stubGlobal(
      'fetch',
      vi.fn().mockResolvedValue(answer(400, 'text/plain', 'Missing required key filePath')),
    )
    await expect(invoke('read_tts_file')).rejects.toBe('Missing required key filePath')
    vi.stubGlobal('fetch', vi.fn().mockRejectedValue(new TypeError('Load failed')))
    await expect(invoke('get_settings')).rejects.toBe('TypeError: Load failed')
  })
})

describe('listen', () => {
  it('hands each event to every listener of its name until they unsubscribe', () => {
    const first = vi.fn()
    const second = vi.fn()
    const other = vi.fn()
    const stopFirst = listen('state-changed', first)
    const stopSecond = listen('state-changed', second)
    listen('navigate', other)
    vi.spyOn(console, 'error').mockImplementation(() => {})
    listen('state-changed', () => {
      throw new Error('a failing listener does not stop the others')
    })

    window.__ostrelDispatch!('state-changed', { server_status: 'Running' })
    expect(first).toHaveBeenCalledWith({ server_status: 'Running' })
    expect(second).toHaveBeenCalledTimes(1)
    expect(other).not.toHaveBeenCalled()

    stopFirst()
    window.__ostrelDispatch!('state-changed', 1)
    expect(first).toHaveBeenCalledTimes(1)
    expect(second).toHaveBeenCalledTimes(2)
    stopSecond()
  })
})

describe('calls and events of the entry document', () => {
  it('takes over the early call once and hands early events to the first listener of their name', async () => {
    // The entry document's script, as it runs before this code: one early call, two events.
    const early = answer(200, 'application/json', 'null')
    window.__ostrelEarly = {
      events: [
        ['tts-init-phase', 'InstallingDependencies'],
        ['navigate', 'logs'],
        ['tts-init-phase', 'Ready'],
      ],
      calls: { initialize_tts: Promise.resolve(early) },
    }
    vi.resetModules()
    const ipc = await import('./ipc')
    const fetch = vi.fn().mockImplementation(async () => answer(400, 'text/plain', 'called again'))
    vi.stubGlobal('fetch', fetch)

    const phases = vi.fn()
    ipc.listen('tts-init-phase', phases)
    expect(phases.mock.calls).toEqual([['InstallingDependencies'], ['Ready']])
    const late = vi.fn()
    ipc.listen('tts-init-phase', late)
    expect(late).not.toHaveBeenCalled()

    await expect(ipc.invoke('initialize_tts', { retry: true })).rejects.toBe('called again')
    await expect(ipc.invoke('initialize_tts')).resolves.toBeNull()
    expect(fetch).toHaveBeenCalledTimes(1)
    await expect(ipc.invoke('initialize_tts')).rejects.toBe('called again')

    const navigate = vi.fn()
    ipc.listen('navigate', navigate)
    expect(navigate).toHaveBeenCalledWith('logs')
    window.__ostrelDispatch!('navigate', 'about')
    expect(navigate).toHaveBeenLastCalledWith('about')
    delete window.__ostrelEarly
  })
})
