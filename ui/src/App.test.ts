import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createPinia } from 'pinia'
import { createMemoryHistory, createRouter, type RouteRecordRaw, type Router } from 'vue-router'
import { defineComponent, h } from 'vue'
import { deferred, emit, fail, handle, resetIpc } from '@/test/fakeIpc'
import { resetToasts, toast } from '@/test/toastMock'
import { settle } from '@/test/flush'
import { COLOR_SCHEME_KEY } from '@/lib/theme'
import { routes } from '@/router'
import App from './App.vue'

vi.mock('@/lib/ipc', () => import('@/test/fakeIpc'))
vi.mock('@/lib/toast', () => import('@/test/toastMock'))

// The pages are other components' business here; each route shows its name.
const page = (name: string) =>
  defineComponent({ render: () => h('div', { 'data-testid': 'page' }, name) })
const testRoutes = routes.map((r) =>
  r.name === 'not-found' ? r : { ...r, component: page(String(r.name)) },
) as RouteRecordRaw[]

const state = {
  settings: { default_voice: '', default_speed: 1, port: 3000, delete_files_on_remove: true },
  server_status: 'Stopped',
}

let wrapper: VueWrapper | null = null
let router: Router

async function start(path = '/'): Promise<VueWrapper> {
  router = createRouter({ history: createMemoryHistory(), routes: testRoutes })
  await router.push(path)
  wrapper = mount(App, { global: { plugins: [createPinia(), router] }, attachTo: document.body })
  await settle()
  return wrapper
}

// The main layout is built early behind the start-up screen; it counts as shown
// only once it is neither invisible nor inert.
const mainShown = (w: VueWrapper) => {
  const main = w.find('[data-testid="main-screen"]')
  return (
    main.exists() &&
    main.find('[data-testid="main-layout"]').exists() &&
    !main.classes('invisible') &&
    !Object.hasOwn(main.attributes(), 'inert')
  )
}
// After a failed start the main window is shown with the engine banner.
const screen = (w: VueWrapper) =>
  w.find('[data-testid="startup-screen"]').exists()
    ? 'startup'
    : mainShown(w)
      ? w.find('[data-testid="engine-banner"]').exists()
        ? 'unavailable'
        : 'main'
      : 'none'
const retryButton = (w: VueWrapper) => w.get('[data-testid="failure-retry"]')

// The main layout is a lazily loaded chunk: load it once up front.
beforeAll(async () => {
  await import('@/components/AppLayout/AppLayout.vue')
})

beforeEach(() => {
  resetIpc()
  resetToasts()
  localStorage.clear()
  document.documentElement.className = ''
  vi.spyOn(console, 'error').mockImplementation(() => {})
  handle('get_app_state', state)
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
})

describe('start-up screens', () => {
  it('shows the phases while the engine starts, then the main layout', async () => {
    const init = deferred('initialize_tts')
    const w = await start()
    expect(screen(w)).toBe('startup')
    // The layout and its page are already built, but nothing of them is shown or reachable.
    expect(w.find('[data-testid="main-layout"] [data-testid="page"]').exists()).toBe(true)
    expect(mainShown(w)).toBe(false)
    expect(w.find('[data-testid="main-screen"]').classes()).toContain('invisible')
    expect(w.find('[data-testid="main-screen"]').attributes()).toHaveProperty('inert')
    expect(w.text()).toContain('Starting up...')
    expect(w.find('[data-testid="startup-phase"]').text()).toBe('Installing dependencies')
    expect(w.get('[data-testid="startup-note"]').text()).toBe('This may take a few minutes...')
    expect(w.get('[data-testid="startup-note"]').classes()).not.toContain('invisible')

    emit('tts-init-phase', 'InitializingPipeline')
    await settle()
    expect(w.find('[data-testid="startup-phase"]').text()).toBe('Initializing TTS pipeline')
    // Hidden in place: the screen keeps its layout.
    expect(w.get('[data-testid="startup-note"]').classes()).toContain('invisible')

    emit('tts-init-phase', 'Ready')
    await settle()
    expect(screen(w)).toBe('main')
    init.resolve(null)
    await settle()
    expect(screen(w)).toBe('main')
  })

  it('opens the window without speech after a failed start; Retry keeps it open', async () => {
    fail('initialize_tts', 'Failed to install requirements: pip exited with status 1')
    handle('get_tts_failure', null)
    const w = await start()
    expect(screen(w)).toBe('unavailable')
    expect(w.get('[data-testid="engine-banner"] h2').text()).toBe('Speech engine unavailable')
    expect(w.get('[data-testid="failure-text"]').text()).toBe(
      'Failed to install requirements: pip exited with status 1',
    )

    const retry = deferred('initialize_tts')
    await retryButton(w).trigger('click')
    await settle()
    expect(screen(w)).toBe('unavailable')
    expect(w.get('[data-testid="engine-banner"] h2').text()).toBe('Starting the speech engine...')
    expect(retryButton(w).attributes('disabled')).toBeDefined()
    emit('tts-init-progress', {
      step: 'packages',
      action: 'downloading',
      item: 'torch',
      index: 3,
      count: null,
      bytes_done: 12e6,
      bytes_total: 180e6,
      bytes_per_second: null,
    })
    await settle()
    expect(w.get('[data-testid="banner-progress"]').text()).toBe(
      'Downloading torch (package 3): 12.0 MB of 180.0 MB',
    )
    retry.reject('')
    await settle()
    expect(w.get('[data-testid="failure-text"]').text()).toBe(
      'An error occurred while initializing the TTS engine.',
    )
    expect(w.get('[data-testid="setup-downloads"]').text()).toContain('torch: 12.0 MB of 180.0 MB')

    // A later success removes the banner.
    handle('initialize_tts', null)
    await retryButton(w).trigger('click')
    await settle()
    expect(screen(w)).toBe('main')
  })

  it('shows the numbers of the step under way and an estimate once the rate is known', async () => {
    deferred('initialize_tts')
    const w = await start()
    const progress = () => w.find('[data-testid="startup-progress"]')
    const estimate = () => w.find('[data-testid="startup-estimate"]')
    expect(progress().exists()).toBe(false)

    const report = {
      step: 'runtime',
      action: 'downloading',
      item: 'cpython.tar.gz',
      index: null,
      count: null,
      bytes_done: 10e6,
      bytes_total: 30e6,
      bytes_per_second: null,
    }
    emit('tts-init-progress', report)
    await settle()
    expect(progress().text()).toBe('Downloading the Python runtime: 10.0 MB of 30.0 MB')
    expect(estimate().exists()).toBe(false) // no rate yet, no guess
    emit('tts-init-progress', { ...report, bytes_per_second: 1e6 })
    await settle()
    expect(progress().text()).toBe('Downloading the Python runtime: 10.0 MB of 30.0 MB (1.0 MB/s)')
    expect(estimate().text()).toBe('About 20 seconds left for this download')
    expect(w.get('[data-testid="startup-note"]').text()).toBe('This may take a few minutes...')

    emit('tts-init-progress', {
      ...report,
      step: 'packages',
      item: 'torch',
      index: 3,
      bytes_done: 60e6,
      bytes_total: 240e6,
      bytes_per_second: 2e6,
    })
    await settle()
    expect(progress().text()).toBe('Downloading torch (package 3): 60.0 MB of 240.0 MB (2.0 MB/s)')
    expect(estimate().text()).toBe('About 2 minutes left for this download')
    emit('tts-init-progress', { ...report, step: 'packages', action: 'installing', count: 25 })
    await settle()
    expect(progress().text()).toBe('Installing 25 packages')
    expect(estimate().exists()).toBe(false)

    // The model's download comes with the pipeline phase, whose note is hidden.
    emit('tts-init-phase', 'InitializingPipeline')
    await settle()
    expect(progress().exists()).toBe(false)
    emit('tts-init-progress', { ...report, step: 'model', item: 'kokoro-v1_0.pth' })
    await settle()
    expect(progress().text()).toBe('Downloading kokoro-v1_0.pth: 10.0 MB of 30.0 MB')
  })

  it("puts the advice and pip's error lines first, with Copy, and the retries behind Details", async () => {
    fail('initialize_tts', 'pip install requirements failed with status exit status: 1')
    const retryLine =
      "WARNING: Retrying (Retry(total=4, connect=None, read=None, redirect=None, status=None)) after connection broken by 'NewConnectionError': /simple/addict/"
    handle('get_tts_failure', {
      error: 'pip install requirements failed with status exit status: 1',
      advice: 'Ostrel could not download what it needs: there is no network connection.',
      details: [
        'Looking in indexes: https://pypi.org/simple',
        retryLine,
        retryLine,
        'ERROR: Could not find a version that satisfies the requirement addict==2.4.0',
        'ERROR: No matching distribution found for addict==2.4.0',
      ].join('\n'),
      retryable: true,
    })
    const w = await start()
    const text = w.get('[data-testid="engine-banner"]').text()
    const order = [
      'Ostrel could not download',
      'pip install requirements failed',
      'No matching distribution found',
      'What the first start downloads',
      'Details',
    ].map((part) => text.indexOf(part))
    expect(order.every((at, k) => at >= 0 && (k === 0 || at > order[k - 1]))).toBe(true)
    expect(w.get('[data-testid="failure-lines"]').text()).not.toContain('Retrying')
    const details = w.get('[data-testid="failure-details"]')
    expect(details.element.tagName).toBe('DETAILS')
    expect(details.get('summary').text()).toBe('Details')
    expect(details.text()).toContain('Retrying (Retry(total=4')

    const writeText = vi.fn().mockResolvedValue(undefined)
    Object.assign(navigator, { clipboard: { writeText } })
    await w.get('[data-testid="failure-copy"]').trigger('click')
    await settle()
    expect(writeText).toHaveBeenCalledWith(
      [
        'pip install requirements failed with status exit status: 1',
        'ERROR: Could not find a version that satisfies the requirement addict==2.4.0',
        'ERROR: No matching distribution found for addict==2.4.0',
      ].join('\n'),
    )

    // An older core without the command: the error text alone.
    fail('get_tts_failure', 'unknown command')
    fail('initialize_tts', 'Failed to import tts_module: boom')
    await retryButton(w).trigger('click')
    await settle()
    expect(w.find('[data-testid="failure-advice"]').exists()).toBe(false)
    expect(w.find('[data-testid="failure-details"]').exists()).toBe(false)
  })

  it('leads from the banner to the event log, with the banner still there', async () => {
    fail('initialize_tts', 'Failed to start the pipeline')
    handle('get_tts_failure', null)
    const w = await start()
    await w.get('[data-testid="failure-logs"]').trigger('click')
    await settle()
    expect(router.currentRoute.value.path).toBe('/logs')
    expect(screen(w)).toBe('unavailable')
  })

  it('stores the dark scheme on first start and keeps a stored light choice', async () => {
    handle('initialize_tts', null)
    await start()
    expect(localStorage.getItem(COLOR_SCHEME_KEY)).toBe('dark')
    expect(document.documentElement.classList.contains('dark')).toBe(true)
    wrapper!.unmount()

    localStorage.setItem(COLOR_SCHEME_KEY, 'light')
    document.documentElement.className = ''
    await start()
    expect(localStorage.getItem(COLOR_SCHEME_KEY)).toBe('light')
    expect(document.documentElement.classList.contains('dark')).toBe(false)
  })
})

describe('window events', () => {
  it.each([
    ['logs', '/logs'],
    ['settings', '/settings'],
    ['about', '/about'],
    ['history', '/'],
    ['nowhere', '/'],
  ])('"navigate" with %j leads to %s', async (payload, path) => {
    handle('initialize_tts', null)
    await start('/')
    emit('navigate', payload)
    await settle()
    expect(router.currentRoute.value.path).toBe(path)
  })

  it('shows a server error as an error toast and stops listening when unmounted', async () => {
    handle('initialize_tts', null)
    const w = await start()
    emit('server-error', 'Port 3000 is already in use')
    expect(toast.error).toHaveBeenCalledWith('Server Error', 'Port 3000 is already in use')
    w.unmount()
    wrapper = null
    emit('server-error', 'again')
    emit('navigate', 'logs')
    expect(toast.error).toHaveBeenCalledTimes(1)
    expect(router.currentRoute.value.path).toBe('/')
  })
})

describe('routes', () => {
  it('shows the not-found page for an unknown path; its button leads home', async () => {
    handle('initialize_tts', null)
    const w = await start('/generate')
    await settle()
    expect(w.text()).toContain('404')
    expect(w.text()).toContain('Page not found')
    expect(w.text()).toContain("The page you're looking for doesn't exist or has been moved.")
    await w
      .findAll('a')
      .find((a) => a.text() === 'Generate Audio')!
      .trigger('click')
    await settle()
    expect(router.currentRoute.value.path).toBe('/')
    expect(w.find('[data-testid="page"]').text()).toBe('generate')
  })
})

describe('overlays', () => {
  it('the window under a dialog or menu is inert, and focus goes back to the opener afterwards', async () => {
    handle('initialize_tts', null)
    const w = await start()
    emit('tts-init-phase', 'Ready')
    await settle()
    const main = w.get('[data-testid="main-screen"]').element as HTMLElement
    const opener = document.createElement('button')
    const other = document.createElement('button')
    main.querySelector('main')!.append(opener, other)
    other.focus()

    // What the overlay library does: the opener is marked expanded, the window hidden,
    // focus moves into the overlay (here: nowhere).
    opener.setAttribute('aria-expanded', 'true')
    main.setAttribute('aria-hidden', 'true')
    other.blur()
    await settle()
    expect(main.hasAttribute('inert')).toBe(true)

    opener.removeAttribute('aria-expanded')
    main.removeAttribute('aria-hidden')
    await settle()
    expect(main.hasAttribute('inert')).toBe(false)
    expect(document.activeElement).toBe(opener)
  })
})
