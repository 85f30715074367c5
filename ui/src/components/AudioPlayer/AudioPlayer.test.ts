import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { TooltipProvider } from 'reka-ui'
import { defineComponent, h } from 'vue'
import { resetToasts, toast } from '@/test/toastMock'
import { settle } from '@/test/flush'
import AudioPlayer from './AudioPlayer.vue'
import { claimPlayback } from './exclusive'
import { downloadName, formatTime, playbackErrorText } from './format'

vi.mock('@/lib/toast', () => import('@/test/toastMock'))

// jsdom has no layout; the sliders only need the observer to exist.
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
} as unknown as typeof ResizeObserver

describe('player texts', () => {
  it.each([
    [0, '0:00'],
    [9.99, '0:09'],
    [65, '1:05'],
    [600, '10:00'],
    [NaN, '0:00'],
    [Infinity, '0:00'],
  ])('time %s shows as %s', (seconds, text) => {
    expect(formatTime(seconds)).toBe(text)
  })

  it.each([
    [
      'blob:app://localhost/2f1c7a0e-1b2c-4d5e-8f90-123456789abc',
      '2f1c7a0e-1b2c-4d5e-8f90-123456789abc',
    ],
    ['https://example.com/audio/clip.wav?x=1', 'clip.wav'],
    ['https://example.com/audio/', 'audio.mp3'],
  ])('downloads %s as %s', (src, name) => {
    expect(downloadName(src)).toBe(name)
  })

  it.each([
    [1, 'Audio playback aborted'],
    [2, 'Network error while loading audio'],
    [3, 'Audio decoding error'],
    [4, 'Audio source not supported:'],
    [undefined, 'Unknown audio error'],
  ])('media error %s reads %s', (code, text) => {
    expect(playbackErrorText(code)).toBe(text)
  })
})

describe('one player at a time', () => {
  it('pauses the playing player when another starts', () => {
    const audio = () => {
      const el = {
        paused: true,
        pause: vi.fn(() => {
          el.paused = true
        }),
      }
      return el as unknown as HTMLAudioElement & { pause: ReturnType<typeof vi.fn> }
    }
    const a = audio()
    const b = audio()
    claimPlayback(a)
    ;(a as { paused: boolean }).paused = false
    claimPlayback(b)
    expect(a.pause).toHaveBeenCalledTimes(1)
    expect(b.pause).not.toHaveBeenCalled()
  })
})

describe('download button', () => {
  let wrapper: VueWrapper | null = null
  const mountPlayer = (src: string | null) => {
    const Host = defineComponent({
      render: () => h(TooltipProvider, null, () => h(AudioPlayer, { src })),
    })
    wrapper = mount(Host, { attachTo: document.body })
    return wrapper
  }
  beforeEach(() => resetToasts())
  afterEach(() => {
    wrapper?.unmount()
    vi.unstubAllGlobals()
  })

  it('says so when there is no audio', async () => {
    const w = mountPlayer(null)
    await w.get('button[aria-label="Download audio"]').trigger('click')
    await settle()
    expect(toast.error).toHaveBeenCalledWith('Audio file not available for download')
  })

  it.each([
    ['Hello from the button. - Heart.wav', 'Hello from the button. - Heart.wav'],
    [undefined, 'abc-123'],
  ])(
    'links the source itself under the name %s, and claims no success before the file is written',
    async (name, saved) => {
      const clicked: Array<[string, string]> = []
      const spy = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (
        this: HTMLAnchorElement,
      ) {
        clicked.push([this.href, this.download])
      })
      const Host = defineComponent({
        render: () =>
          h(TooltipProvider, null, () =>
            h(AudioPlayer, { src: 'blob:app://localhost/abc-123', downloadName: name }),
          ),
      })
      wrapper = mount(Host, { attachTo: document.body })
      await wrapper.get('button[aria-label="Download audio"]').trigger('click')
      await settle()
      expect(clicked).toEqual([['blob:app://localhost/abc-123', saved]])
      expect(toast.success).not.toHaveBeenCalled()
      expect(toast.error).not.toHaveBeenCalled()
      expect(document.querySelectorAll('a[download]')).toHaveLength(0)
      spy.mockRestore()
    },
  )
})

describe("a player given its owner's element", () => {
  it('plays that element, shows the length known first, and swaps it for the next one', async () => {
    const played: HTMLMediaElement[] = []
    vi.spyOn(HTMLMediaElement.prototype, 'play').mockImplementation(function (
      this: HTMLMediaElement,
    ) {
      played.push(this)
      return Promise.resolve()
    })
    const element = (src: string, loaded?: number) => {
      const el = document.createElement('audio')
      el.src = src
      if (loaded) Object.defineProperty(el, 'duration', { value: loaded })
      return el
    }
    // Still loading: the length read from the file shows.
    const first = element('blob:app://localhost/a')
    const w = mount(AudioPlayer, {
      props: { src: first.src, media: first, seconds: 65 },
      global: { stubs: { Tooltip: true } },
    })
    await settle()
    expect(w.findAll('audio').map((a) => a.element)).toEqual([first])
    expect(w.text()).toContain('1:05')
    await w.get('button[aria-label=Play]').trigger('click')
    expect(played).toEqual([first])

    // Already loaded: what the element found wins.
    const second = element('blob:app://localhost/b', 600)
    await w.setProps({ src: second.src, media: second, seconds: 599 })
    await settle()
    expect(w.findAll('audio').map((a) => a.element)).toEqual([second])
    expect(w.text()).toContain('10:00')
    w.unmount()
    vi.restoreAllMocks()
  })
})

describe('a player whose source goes away', () => {
  it('stops and drops the old audio instead of playing on without a src', async () => {
    const pause = vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(() => {})
    const load = vi.spyOn(HTMLMediaElement.prototype, 'load').mockImplementation(() => {})
    const w = mount(AudioPlayer, {
      props: { src: 'blob:app://localhost/a' },
      global: { stubs: { Tooltip: true } },
    })
    await w.setProps({ src: 'blob:app://localhost/b' })
    expect(pause).not.toHaveBeenCalled()
    await w.setProps({ src: null })
    expect(w.get('audio').attributes('src')).toBeUndefined()
    expect(pause).toHaveBeenCalledTimes(1)
    expect(load).toHaveBeenCalledTimes(1)
    w.unmount()
    vi.restoreAllMocks()
  })
})
