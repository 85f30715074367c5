import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick, reactive } from 'vue'
import { createGenerateModel, SAVE_DELAY_MS, type GenerateModel } from './generateModel'
import { GENERATE_STATE_KEY, REUSE_KEY, type GenerateSettings } from './savedState'

const ipc = vi.hoisted(() => ({
  invoke: vi.fn(),
  // Event listeners by name; kept across tests (the runs module listens once).
  listeners: new Map<string, (payload: unknown) => void>(),
}))
const toasts = vi.hoisted(() => ({ success: vi.fn(), error: vi.fn(), show: vi.fn() }))
vi.mock('@/lib/ipc', () => ({
  invoke: ipc.invoke,
  listen: (event: string, handler: (payload: unknown) => void) => {
    ipc.listeners.set(event, handler)
    return () => ipc.listeners.delete(event)
  },
}))
vi.mock('@/lib/toast', () => ({ toast: toasts }))

// A tiny core: files on a map, generation appends a file, reads and deletes act on the map.
let files: Map<string, Uint8Array>
let pendingGenerations: Array<{
  resolve: (path: string) => void
  reject: (e: unknown) => void
  text: string
  generationId: unknown
}>
let liveUrls: Set<string>
let urlCounter: number

function fakeCore(command: string, args: Record<string, unknown>): Promise<unknown> {
  switch (command) {
    case 'generate_tts':
      return new Promise((resolve, reject) =>
        pendingGenerations.push({
          resolve,
          reject,
          text: String(args.text),
          generationId: args.generationId,
        }),
      )
    case 'cancel_generation': {
      // The core stops the run: its command fails, and nothing is saved.
      const run = pendingGenerations.find((g) => g.generationId === args.generationId)
      run?.reject('The generation was cancelled')
      return Promise.resolve(Boolean(run))
    }
    case 'read_tts_file': {
      const bytes = files.get(String(args.filePath))
      return bytes
        ? Promise.resolve(bytes)
        : Promise.reject('Failed to read TTS file: No such file or directory (os error 2)')
    }
    case 'delete_tts_file':
      files.delete(String(args.filePath))
      return Promise.resolve(null)
    default:
      return Promise.reject(`unknown command ${command}`)
  }
}

const settings = reactive<GenerateSettings>({
  default_voice: '',
  default_speed: 1,
  delete_files_on_remove: true,
})
let models: GenerateModel[]

function model(): GenerateModel {
  const m = createGenerateModel({ storage: localStorage, settings: () => settings })
  models.push(m)
  return m
}

function saved(): Record<string, unknown> | null {
  const raw = localStorage.getItem(GENERATE_STATE_KEY)
  return raw === null ? null : JSON.parse(raw)
}

beforeEach(() => {
  localStorage.clear()
  files = new Map([
    ['/tts/a.wav', new Uint8Array([1, 2, 3])],
    ['/tts/b.wav', new Uint8Array([4])],
  ])
  pendingGenerations = []
  liveUrls = new Set()
  urlCounter = 0
  models = []
  Object.assign(settings, { default_voice: '', default_speed: 1, delete_files_on_remove: true })
  ipc.invoke.mockReset().mockImplementation(fakeCore)
  toasts.success.mockReset()
  toasts.error.mockReset()
  URL.createObjectURL = vi.fn(() => {
    const url = `blob:test/${++urlCounter}`
    liveUrls.add(url)
    return url
  })
  URL.revokeObjectURL = vi.fn((url: string) => void liveUrls.delete(url))
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

afterEach(() => {
  models.forEach((m) => m.close())
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('opening the page', () => {
  it.each([
    [{ default_voice: 'bm_george', default_speed: 1.25 }, 'bm_george', '1.25'],
    [{ default_voice: '', default_speed: 0 }, 'af_heart', '1'],
    [{ default_voice: 'af_sky', default_speed: 0 }, 'af_sky', '1'],
  ])('without saved state takes the settings defaults %j', async (defaults, voice, speed) => {
    Object.assign(settings, defaults)
    const m = model()
    await m.open()
    expect([m.form.selectedVoice, m.form.selectedSpeed, m.form.layoutMode]).toEqual([
      voice,
      speed,
      'sidebar',
    ])
  })

  it('restores the form and every result in its stored order, reading each file once when its card asks', async () => {
    Object.assign(settings, { default_voice: 'bm_george', default_speed: 2 })
    localStorage.setItem(
      GENERATE_STATE_KEY,
      JSON.stringify({
        inputText: 'draft',
        selectedVoice: 'af_sky',
        selectedSpeed: '0.75',
        layoutMode: 'chat',
        generations: [
          {
            id: '1',
            voice: 'af_heart',
            text: 'one',
            speed: 1,
            timestamp: '2025-03-04T10:00:00.000Z',
            loading: false,
            filePath: '/tts/a.wav',
          },
          {
            id: '2',
            voice: 'af_heart',
            text: 'gone',
            speed: 1,
            loading: false,
            filePath: '/tts/missing.wav',
          },
          { id: '3', voice: 'af_heart', text: 'old', speed: 1 },
          { id: '4', voice: 'af_heart', text: 'interrupted', speed: 1, loading: true },
          {
            id: '5',
            voice: 'af_heart',
            text: 'two',
            speed: 1.5,
            loading: false,
            filePath: '/tts/b.wav',
          },
        ],
      }),
    )
    const m = model()
    await m.open()
    expect({ ...m.form }).toEqual({
      inputText: 'draft',
      selectedVoice: 'af_sky',
      selectedSpeed: '0.75',
      layoutMode: 'chat',
    })
    // Nothing is read before a card comes into view.
    expect(ipc.invoke).not.toHaveBeenCalledWith('read_tts_file', expect.anything())
    expect(m.generations.value.map((g) => [g.id, g.restoring])).toEqual([
      ['1', true],
      ['2', true],
      ['3', false],
      ['4', false],
      ['5', true],
    ])
    await Promise.all(['1', '2', '3', '4', '5', '1', '5'].map((id) => m.loadAudio(id)))
    expect(
      ipc.invoke.mock.calls
        .filter(([command]) => command === 'read_tts_file')
        .map(([, args]) => args.filePath),
    ).toEqual(['/tts/a.wav', '/tts/missing.wav', '/tts/b.wav'])
    expect(
      m.generations.value.map((g) => [g.id, Boolean(g.src), Boolean(g.fileNotFound), g.loading]),
    ).toEqual([
      ['1', true, false, false],
      ['2', false, true, false],
      ['3', false, false, false],
      ['4', false, false, true],
      ['5', true, false, false],
    ])
    expect(m.generations.value[3].orphaned).toBe(true)
    expect(console.error).toHaveBeenCalledWith('Failed to load audio file:', expect.anything())
  })

  it('falls back to the defaults when the saved state does not parse', async () => {
    Object.assign(settings, { default_voice: 'bf_emma' })
    localStorage.setItem(GENERATE_STATE_KEY, '{not json')
    const m = model()
    await m.open()
    expect(m.form.selectedVoice).toBe('bf_emma')
    expect(console.error).toHaveBeenCalledWith(
      'Failed to load generate page state:',
      expect.anything(),
    )
  })

  it('lets the hand-over from History win over the saved state and removes it', async () => {
    localStorage.setItem(
      GENERATE_STATE_KEY,
      JSON.stringify({ inputText: 'draft', selectedVoice: 'af_sky', selectedSpeed: '0.75' }),
    )
    localStorage.setItem(
      REUSE_KEY,
      JSON.stringify({ text: 'from history', voice: 'bm_lewis', speed: 1.5 }),
    )
    const m = model()
    await m.open()
    expect([m.form.inputText, m.form.selectedVoice, m.form.selectedSpeed]).toEqual([
      'from history',
      'bm_lewis',
      '1.5',
    ])
    expect(localStorage.getItem(REUSE_KEY)).toBeNull()
  })

  it('keeps current values for empty hand-over fields and drops a broken hand-over', async () => {
    localStorage.setItem(
      GENERATE_STATE_KEY,
      JSON.stringify({ inputText: 'draft', selectedVoice: 'af_sky', selectedSpeed: '0.75' }),
    )
    localStorage.setItem(REUSE_KEY, JSON.stringify({ text: '', voice: 'bm_lewis', speed: 0 }))
    const m = model()
    await m.open()
    expect([m.form.inputText, m.form.selectedVoice, m.form.selectedSpeed]).toEqual([
      'draft',
      'bm_lewis',
      '0.75',
    ])

    localStorage.setItem(REUSE_KEY, '{broken')
    await model().open()
    expect(localStorage.getItem(REUSE_KEY)).toBeNull()
    expect(console.error).toHaveBeenCalledWith('Failed to parse reuse data:', expect.anything())
  })

  it('starts saving only after the delay, then saves every change', async () => {
    vi.useFakeTimers()
    const m = model()
    await m.open()
    vi.advanceTimersByTime(SAVE_DELAY_MS - 1)
    m.form.inputText = 'early'
    await nextTick()
    expect(saved()).toBeNull()
    vi.advanceTimersByTime(1)
    m.form.inputText = 'typed'
    await nextTick()
    expect(saved()).toMatchObject({
      inputText: 'typed',
      selectedVoice: 'af_heart',
      selectedSpeed: '1',
      layoutMode: 'sidebar',
      generations: [],
    })
    m.form.layoutMode = 'chat'
    await nextTick()
    expect(saved()).toMatchObject({ layoutMode: 'chat' })
  })

  it('re-applies changed settings only while the text is blank and nothing is saved', async () => {
    const m = model()
    await m.open()
    settings.default_voice = 'am_adam'
    await nextTick()
    expect(m.form.selectedVoice).toBe('am_adam')
    m.form.inputText = 'hello'
    settings.default_voice = 'am_echo'
    await nextTick()
    expect(m.form.selectedVoice).toBe('am_adam')
    m.form.inputText = ''
    localStorage.setItem(GENERATE_STATE_KEY, '{}')
    settings.default_voice = 'am_onyx'
    await nextTick()
    expect(m.form.selectedVoice).toBe('am_adam')
  })
})

describe('generating', () => {
  it('ignores a blank text', async () => {
    const m = model()
    await m.open()
    m.form.inputText = '  \n '
    await m.generate()
    expect(ipc.invoke).not.toHaveBeenCalledWith('generate_tts', expect.anything())
    expect(m.generations.value).toEqual([])
  })

  it('shows a loading entry, clears the text at once, and finishes with playable audio', async () => {
    const m = model()
    await m.open()
    Object.assign(m.form, {
      inputText: ' Hello\nworld ',
      selectedVoice: 'bf_emma',
      selectedSpeed: '1.25',
    })
    const done = m.generate()
    expect(m.form.inputText).toBe('')
    expect(m.generating.value).toBe(true)
    expect(m.generations.value).toMatchObject([
      { text: ' Hello\nworld ', voice: 'bf_emma', speed: 1.25, loading: true },
    ])
    expect(ipc.invoke).toHaveBeenCalledWith('generate_tts', {
      text: ' Hello\nworld ',
      voice: 'bf_emma',
      speed: 1.25,
      generationId: m.generations.value[0].id,
    })
    files.set('/tts/new.wav', new Uint8Array([9]))
    pendingGenerations[0].resolve('/tts/new.wav')
    await done
    const [entry] = m.generations.value
    expect(entry).toMatchObject({
      loading: false,
      filePath: '/tts/new.wav',
      voice: 'bf_emma',
      speed: 1.25,
    })
    expect(entry.src && liveUrls.has(entry.src)).toBe(true)
    expect(Date.now() - new Date(entry.timestamp!).getTime()).toBeLessThan(60_000)
    expect(m.generating.value).toBe(false)
    expect(toasts.success).toHaveBeenCalledWith('Audio generated successfully')
  })

  it('runs several generations at once, each with its own card, and drops a failed one, its text back in the box', async () => {
    const m = model()
    await m.open()
    const runs = ['first', 'second', 'third'].map((text) => {
      m.form.inputText = text
      return m.generate()
    })
    expect(m.generations.value.map((g) => [g.text, g.loading])).toEqual([
      ['first', true],
      ['second', true],
      ['third', true],
    ])
    files.set('/tts/3.wav', new Uint8Array([3]))
    pendingGenerations[2].resolve('/tts/3.wav')
    pendingGenerations[1].reject('Failed to generate speech: boom')
    files.set('/tts/1.wav', new Uint8Array([1]))
    pendingGenerations[0].resolve('/tts/1.wav')
    await Promise.all(runs)
    expect(m.generations.value.map((g) => [g.text, g.loading, g.filePath])).toEqual([
      ['first', false, '/tts/1.wav'],
      ['third', false, '/tts/3.wav'],
    ])
    expect(toasts.error).toHaveBeenCalledWith(
      'Failed to generate audio: Failed to generate speech: boom',
    )
    expect(m.form.inputText).toBe('second')
  })

  it('treats an unreadable new file as a failed generation', async () => {
    const m = model()
    await m.open()
    m.form.inputText = 'hello'
    const run = m.generate()
    m.form.inputText = 'typing the next one'
    pendingGenerations[0].resolve('/tts/vanished.wav')
    await run
    expect(m.generations.value).toEqual([])
    expect(m.form.inputText).toBe('typing the next one')
    expect(toasts.error).toHaveBeenCalledWith(
      expect.stringMatching(/^Failed to generate audio: Failed to read TTS file: /),
    )
  })

  it("reuses a result's text and voice but keeps the speed", async () => {
    localStorage.setItem(
      GENERATE_STATE_KEY,
      JSON.stringify({
        selectedSpeed: '2',
        generations: [{ id: 'x', voice: 'am_puck', text: 'again', speed: 0.5 }],
      }),
    )
    const m = model()
    await m.open()
    m.reuse('x')
    expect([m.form.inputText, m.form.selectedVoice, m.form.selectedSpeed]).toEqual([
      'again',
      'am_puck',
      '2',
    ])
  })
})

describe('removing results', () => {
  function restoredState() {
    localStorage.setItem(
      GENERATE_STATE_KEY,
      JSON.stringify({
        generations: [
          {
            id: '1',
            voice: 'af_heart',
            text: 'a',
            speed: 1,
            loading: false,
            filePath: '/tts/a.wav',
          },
          {
            id: '2',
            voice: 'af_heart',
            text: 'b',
            speed: 1,
            loading: false,
            filePath: '/tts/b.wav',
          },
          { id: '3', voice: 'af_heart', text: 'c', speed: 1 },
        ],
      }),
    )
  }

  it.each([
    [true, ['/tts/b.wav']],
    [false, ['/tts/a.wav', '/tts/b.wav']],
    [undefined, ['/tts/b.wav']],
  ])(
    'deletes the file of a removed result only when delete_files_on_remove is %s',
    async (setting, left) => {
      restoredState()
      settings.delete_files_on_remove = setting
      const m = model()
      await m.open()
      await m.loadAudio('1')
      const url = m.generations.value[0].src!
      await m.remove('1')
      expect(m.generations.value.map((g) => g.id)).toEqual(['2', '3'])
      expect([...files.keys()]).toEqual(left)
      expect(liveUrls.has(url)).toBe(false)
    },
  )

  it.each([
    [true, []],
    [false, ['/tts/a.wav', '/tts/b.wav']],
  ])(
    'clear all with delete_files_on_remove %s empties the list and saves it',
    async (setting, left) => {
      restoredState()
      settings.delete_files_on_remove = setting
      const m = model()
      await m.open()
      await Promise.all(['1', '2'].map((id) => m.loadAudio(id)))
      m.form.inputText = 'kept'
      await m.clearAll()
      expect(m.generations.value).toEqual([])
      expect([...files.keys()]).toEqual(left)
      expect(liveUrls.size).toBe(0)
      expect(saved()).toMatchObject({ inputText: 'kept', generations: [] })
    },
  )

  it('removes the entry even when deleting its file fails', async () => {
    restoredState()
    const m = model()
    await m.open()
    ipc.invoke.mockImplementation((cmd: string, args: Record<string, unknown>) =>
      cmd === 'delete_tts_file'
        ? Promise.reject('Failed to delete TTS file: Permission denied (os error 13)')
        : fakeCore(cmd, args),
    )
    await m.remove('1')
    await m.clearAll()
    expect(m.generations.value).toEqual([])
    expect(console.error).toHaveBeenCalledWith(
      'Failed to delete TTS file:',
      'Failed to delete TTS file: Permission denied (os error 13)',
    )
  })
})

describe('progress and cancelling', () => {
  const progress = (payload: unknown) => ipc.listeners.get('generation-progress')?.(payload)

  it("shows the core's progress of its own run; Cancel ends it with a card that says so, no error and nothing saved", async () => {
    const m = model()
    await m.open()
    m.form.inputText = 'A long chapter.'
    const run = m.generate()
    const [{ id }] = m.generations.value
    expect(m.progressOf(id)).toBeUndefined()
    progress({ generationId: id, done: 1, total: 3 })
    // Reports for other ids and malformed ones are ignored.
    progress({ generationId: 'another', done: 2, total: 3 })
    progress({ generationId: id, done: 'two', total: 3 })
    expect(m.progressOf(id)).toEqual({ done: 1, total: 3 })

    const cancelled = m.cancel(id)
    expect(m.generations.value[0].cancelling).toBe(true)
    await cancelled
    await run
    expect(ipc.invoke).toHaveBeenCalledWith('cancel_generation', { generationId: id })
    expect(m.generations.value).toEqual([
      { id, text: 'A long chapter.', voice: 'af_heart', speed: 1, loading: false, cancelled: true },
    ])
    expect(m.progressOf(id)).toBeUndefined()
    expect(toasts.error).not.toHaveBeenCalled()
    expect(toasts.success).not.toHaveBeenCalled()
    expect(ipc.invoke).not.toHaveBeenCalledWith('read_tts_file', expect.anything())
    // The text stays on its card, not back in the box.
    expect(m.form.inputText).toBe('')
  })

  it('a run that finishes before the cancel reaches the core keeps its clip', async () => {
    ipc.invoke.mockImplementation((command: string, args: Record<string, unknown>) =>
      command === 'cancel_generation' ? Promise.resolve(false) : fakeCore(command, args),
    )
    const m = model()
    await m.open()
    m.form.inputText = 'quick'
    const run = m.generate()
    const [{ id }] = m.generations.value
    files.set('/tts/quick.wav', new Uint8Array([3]))
    pendingGenerations[0].resolve('/tts/quick.wav')
    await m.cancel(id)
    await run
    expect(m.generations.value[0]).toMatchObject({ loading: false, filePath: '/tts/quick.wav' })
    expect(m.generations.value[0].cancelled).toBeUndefined()
  })

  it('a generation cancelled while the page is away is shown cancelled when it comes back', async () => {
    vi.useFakeTimers()
    const m = model()
    await m.open()
    vi.advanceTimersByTime(SAVE_DELAY_MS)
    m.form.inputText = 'stopped'
    const run = m.generate()
    const [{ id }] = m.generations.value
    const cancelled = m.cancel(id)
    await nextTick()
    m.close()
    vi.useRealTimers()
    await cancelled
    await run
    expect(saved()).toMatchObject({
      generations: [{ id, text: 'stopped', loading: false, cancelled: true }],
    })
    const next = model()
    await next.open()
    expect(next.generations.value).toMatchObject([{ id, loading: false, cancelled: true }])
    expect(toasts.error).not.toHaveBeenCalled()
  })
})

describe('leaving the page', () => {
  async function leaveWhileGenerating(text: string) {
    vi.useFakeTimers()
    const m = model()
    await m.open()
    vi.advanceTimersByTime(SAVE_DELAY_MS)
    m.form.inputText = text
    const run = m.generate()
    await nextTick()
    m.close()
    vi.useRealTimers()
    return { m, run }
  }

  it('revokes every object URL and stops saving the form, but keeps a generation that ends while away', async () => {
    const { m, run } = await leaveWhileGenerating('late')
    files.set('/tts/late.wav', new Uint8Array([7]))
    pendingGenerations[0].resolve('/tts/late.wav')
    await run
    expect(liveUrls.size).toBe(0)
    m.form.inputText = 'after'
    await nextTick()
    const state = saved() as { inputText: string; generations: Array<Record<string, unknown>> }
    expect(state.inputText).toBe('')
    expect(state.generations).toMatchObject([
      { text: 'late', loading: false, filePath: '/tts/late.wav' },
    ])
    expect(state.generations[0].timestamp).toEqual(expect.any(String))

    // The next visit shows it finished, with its audio.
    const next = model()
    await next.open()
    expect(next.generations.value).toMatchObject([
      { text: 'late', loading: false, filePath: '/tts/late.wav', orphaned: false },
    ])
    await next.loadAudio(next.generations.value[0].id)
    expect(next.generations.value[0].src).toBeTruthy()
  })

  it('a generation still running when the page comes back is finished there', async () => {
    const { run } = await leaveWhileGenerating('slow one')
    const next = model()
    await next.open()
    expect(next.generations.value).toMatchObject([
      { text: 'slow one', loading: true, orphaned: false },
    ])
    files.set('/tts/slow.wav', new Uint8Array([5]))
    pendingGenerations[0].resolve('/tts/slow.wav')
    await run
    await vi.waitFor(() =>
      expect(next.generations.value[0]).toMatchObject({
        loading: false,
        filePath: '/tts/slow.wav',
      }),
    )
    expect(next.generations.value[0].src).toBeTruthy()
    expect(toasts.success).toHaveBeenCalledTimes(1)
  })

  it('a generation that fails while away leaves no card and puts its text back', async () => {
    const { run } = await leaveWhileGenerating('doomed text')
    pendingGenerations[0].reject('Failed to generate speech: boom')
    await run
    expect(saved()).toMatchObject({ inputText: 'doomed text', generations: [] })
    expect(toasts.error).toHaveBeenCalledWith(
      'Failed to generate audio: Failed to generate speech: boom',
    )
  })

  it.each([
    [true, false],
    [false, true],
  ])(
    'a card removed while running (delete files: %s) keeps its file: %s',
    async (deleteFiles, kept) => {
      settings.delete_files_on_remove = deleteFiles
      const m = model()
      await m.open()
      m.form.inputText = 'never mind'
      const run = m.generate()
      await m.remove(m.generations.value[0].id)
      m.close()
      files.set('/tts/unwanted.wav', new Uint8Array([1]))
      pendingGenerations[0].resolve('/tts/unwanted.wav')
      await run
      await vi.waitFor(() =>
        expect(ipc.invoke.mock.calls.some(([c]) => c === 'delete_tts_file')).toBe(!kept),
      )
      expect(files.has('/tts/unwanted.wav')).toBe(kept)
      expect(m.generations.value).toEqual([])
    },
  )
})
