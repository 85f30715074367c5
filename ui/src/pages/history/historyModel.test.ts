import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest'
import { createHistoryModel, type HistoryModel } from './historyModel'
import type { TtsFileInfo } from './ttsFile'
import { REUSE_KEY } from '@/pages/generate/savedState'
import { prefetchListing, takeListing } from './listingPrefetch'

const ipc = vi.hoisted(() => ({ invoke: vi.fn() }))
const toasts = vi.hoisted(() => ({ success: vi.fn(), error: vi.fn(), show: vi.fn() }))
vi.mock('@/lib/ipc', () => ({ invoke: ipc.invoke, listen: vi.fn() }))
vi.mock('@/lib/toast', () => ({ toast: toasts }))

function entry(name: string, withMetadata = true): TtsFileInfo {
  return {
    file_path: `/data/tts/${name}`,
    file_name: name,
    created_at: Date.now(),
    file_size: 2048,
    metadata: withMetadata
      ? { text: `text of ${name}`, voice: 'bm_lewis', speed: 1.25, created_at: Date.now() }
      : null,
  }
}

// The core as the page sees it: a directory of clips, each readable and deletable.
let library: TtsFileInfo[]
let failing: Set<string>
let slowReads: Map<string, () => void>
let liveUrls: Set<string>
let navigate: Mock<(path: string) => void>
let model: HistoryModel

function core(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
  if (failing.has(command)) return Promise.reject(`${command} failed`)
  switch (command) {
    case 'list_tts_files':
      return Promise.resolve(library.map((f) => ({ ...f })))
    case 'get_tts_storage_dir':
      return Promise.resolve('/data/tts')
    case 'read_tts_file': {
      const path = String(args.filePath)
      const bytes = new Uint8Array([82, 73, 70, 70])
      if (!slowReads.has(path)) return Promise.resolve(bytes)
      return new Promise((resolve) => slowReads.set(path, () => resolve(bytes)))
    }
    case 'delete_tts_file':
      library = library.filter((f) => f.file_path !== args.filePath)
      return Promise.resolve(null)
    case 'plugin:opener|open_path':
      return Promise.resolve(null)
    default:
      return Promise.reject(`unknown command ${command}`)
  }
}

beforeEach(async () => {
  localStorage.clear()
  library = [entry('b.wav'), entry('a.wav', false)]
  failing = new Set()
  slowReads = new Map()
  liveUrls = new Set()
  let n = 0
  URL.createObjectURL = vi.fn(() => {
    const url = `blob:test/${++n}`
    liveUrls.add(url)
    return url
  })
  URL.revokeObjectURL = vi.fn((url: string) => void liveUrls.delete(url))
  // jsdom has no media pipeline: an element given a source reports its metadata, as
  // the web view does once it has read the WAV header; pausing and unloading do nothing.
  const src = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'src')!
  vi.spyOn(HTMLMediaElement.prototype, 'src', 'set').mockImplementation(function (
    this: HTMLMediaElement,
    value: string,
  ) {
    src.set!.call(this, value)
    queueMicrotask(() => this.dispatchEvent(new Event('loadedmetadata')))
  })
  vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(() => {})
  vi.spyOn(HTMLMediaElement.prototype, 'load').mockImplementation(() => {})
  ipc.invoke.mockReset().mockImplementation(core)
  toasts.success.mockReset()
  toasts.error.mockReset()
  vi.spyOn(console, 'error').mockImplementation(() => {})
  navigate = vi.fn<(path: string) => void>()
  model = createHistoryModel({ storage: localStorage, navigate })
})

afterEach(() => {
  takeListing()
  model.close()
  vi.restoreAllMocks()
})

describe('loading', () => {
  it('lists the files, groups them and learns the storage directory', async () => {
    await model.open()
    expect(model.files.value.map((f) => f.file_name)).toEqual(['b.wav', 'a.wav'])
    expect(model.groups.value.map((g) => [g.label, g.files.length])).toEqual([['Today', 2]])
    expect(model.storageDir.value).toBe('/data/tts')
    expect(model.loading.value).toBe(false)
  })

  it('keeps the previous list when listing fails, and still says refreshed', async () => {
    await model.open()
    failing.add('list_tts_files')
    await model.refresh()
    expect(model.files.value).toHaveLength(2)
    expect(toasts.error).toHaveBeenCalledWith('Failed to load audio files')
    expect(toasts.success).toHaveBeenCalledWith('Files refreshed')
  })

  it('leaves the folder button without a directory when it cannot be fetched', async () => {
    failing.add('get_tts_storage_dir')
    await model.open()
    expect(model.storageDir.value).toBeNull()
    expect(toasts.error).not.toHaveBeenCalled()
    expect(console.error).toHaveBeenCalledWith(
      'Failed to get TTS storage directory:',
      'get_tts_storage_dir failed',
    )
  })

  it('opens the storage directory and reports a failure', async () => {
    await model.open()
    await model.openFolder()
    expect(ipc.invoke).toHaveBeenCalledWith('plugin:opener|open_path', { path: '/data/tts' })
    failing.add('plugin:opener|open_path')
    await model.openFolder()
    expect(toasts.error).toHaveBeenCalledWith(
      'Failed to open folder',
      expect.stringContaining('open_path failed'),
    )
  })
})

describe('the listing started by the navigation', () => {
  const listCalls = () =>
    ipc.invoke.mock.calls.filter(([command]) => command === 'list_tts_files').length

  it('is taken over once: already there it is drawn without a loading phase, a refresh lists again', async () => {
    await prefetchListing()
    library = [entry('c.wav')]
    const opening = model.open()
    expect(model.loading.value).toBe(false)
    expect(model.files.value.map((f) => f.file_name)).toEqual(['b.wav', 'a.wav'])
    await opening
    expect(listCalls()).toBe(1)
    await model.refresh()
    expect(model.files.value.map((f) => f.file_name)).toEqual(['c.wav'])
    expect(listCalls()).toBe(2)
  })

  it('still on its way after the hold: the page shows loading and waits for that same call', async () => {
    let answer!: (files: TtsFileInfo[]) => void
    ipc.invoke.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)))
    await prefetchListing(5)
    const opening = model.open()
    expect(model.loading.value).toBe(true)
    answer([entry('late.wav')])
    await opening
    expect(model.files.value.map((f) => f.file_name)).toEqual(['late.wav'])
    expect(model.loading.value).toBe(false)
    expect(listCalls()).toBe(1)
  })

  it('failing, it gives the page the same error toast as its own listing', async () => {
    failing.add('list_tts_files')
    await prefetchListing()
    await model.open()
    expect(toasts.error).toHaveBeenCalledWith('Failed to load audio files')
    expect(listCalls()).toBe(1)
  })
})

describe('selection', () => {
  it('plays the selected file and deselects on a second press, Escape or close', async () => {
    await model.open()
    const [b] = model.files.value
    await model.select(b)
    expect(model.selected.value?.file_name).toBe('b.wav')
    expect(liveUrls.has(model.audioSrc.value!)).toBe(true)
    await model.select(b)
    expect(model.selected.value).toBeNull()

    model.onKeydown(new KeyboardEvent('keydown', { key: 'Escape' }))
    expect(model.selected.value).toBeNull()
    await model.select(b)
    model.onKeydown(new KeyboardEvent('keydown', { key: 'Enter' }))
    expect(model.selected.value).not.toBeNull()
    model.onKeydown(new KeyboardEvent('keydown', { key: 'Escape' }))
    expect(model.selected.value).toBeNull()
  })

  it('shows the audio of the last tile chosen even when an earlier read ends later', async () => {
    await model.open()
    const [b, a] = model.files.value
    slowReads.set(b.file_path, () => {})
    const first = model.select(b)
    await model.select(a)
    const srcOfA = model.audioSrc.value
    slowReads.get(b.file_path)!()
    await first
    expect(model.selected.value?.file_name).toBe('a.wav')
    expect(model.audioSrc.value).toBe(srcOfA)
  })

  it('loads each chosen clip in an element of its own and lets go of it when the choice changes', async () => {
    await model.open()
    const [b, a] = model.files.value
    await model.select(b)
    const first = model.clip.value!.audio
    expect(first.getAttribute('src')).toBe(model.audioSrc.value)
    expect(first.preload).toBe('metadata')
    await model.select(a)
    const second = model.clip.value!.audio
    expect(second).not.toBe(first)
    expect(second.getAttribute('src')).toBe(model.audioSrc.value)
    expect(first.hasAttribute('src')).toBe(false)
    model.deselect()
    expect(model.clip.value).toBeNull()
    expect(second.hasAttribute('src')).toBe(false)
  })

  it('keeps the panel open without audio when the file cannot be read', async () => {
    await model.open()
    failing.add('read_tts_file')
    await model.select(model.files.value[0])
    expect(model.selected.value).not.toBeNull()
    expect(model.audioSrc.value).toBeNull()
    expect(toasts.error).toHaveBeenCalledWith('Failed to load audio file')
  })

  it('says nothing of a read that ends after the page was left', async () => {
    await model.open()
    const [b] = model.files.value
    slowReads.set(b.file_path, () => {})
    const selecting = model.select(b)
    model.close()
    slowReads.get(b.file_path)!()
    await selecting
    expect(model.audioSrc.value).toBeNull()
    expect(toasts.error).not.toHaveBeenCalled()
  })

  it('revokes every object URL it made when the page is left', async () => {
    await model.open()
    const [b, a] = model.files.value
    await model.select(b)
    await model.select(a)
    expect(liveUrls.size).toBe(2)
    model.close()
    expect(liveUrls.size).toBe(0)
  })
})

describe('actions', () => {
  it('hands text, voice and speed to the Generate page', async () => {
    await model.open()
    await model.select(model.files.value[0])
    model.reuseInGenerate()
    expect(JSON.parse(localStorage.getItem(REUSE_KEY)!)).toEqual({
      text: 'text of b.wav',
      voice: 'bm_lewis',
      speed: 1.25,
    })
    expect(navigate).toHaveBeenCalledWith('/')
    expect(toasts.success).toHaveBeenCalledWith('Settings copied to Generate page')
  })

  it('refuses to reuse a file without metadata', async () => {
    await model.open()
    await model.select(model.files.value[1])
    model.reuseInGenerate()
    expect(toasts.error).toHaveBeenCalledWith('No metadata available to reuse')
    expect(navigate).not.toHaveBeenCalled()
    expect(localStorage.getItem(REUSE_KEY)).toBeNull()
  })

  it('deletes the selected file, drops it from the list and closes the panel', async () => {
    await model.open()
    await model.select(model.files.value[0])
    await model.deleteSelected()
    expect(ipc.invoke).toHaveBeenCalledWith('delete_tts_file', { filePath: '/data/tts/b.wav' })
    expect(model.files.value.map((f) => f.file_name)).toEqual(['a.wav'])
    expect(model.selected.value).toBeNull()
    expect(toasts.success).toHaveBeenCalledWith('File deleted')
  })

  it('keeps the entry and the panel when deleting fails', async () => {
    await model.open()
    await model.select(model.files.value[0])
    failing.add('delete_tts_file')
    await model.deleteSelected()
    expect(model.files.value).toHaveLength(2)
    expect(model.selected.value?.file_name).toBe('b.wav')
    expect(toasts.error).toHaveBeenCalledWith('Failed to delete file')
  })
})
