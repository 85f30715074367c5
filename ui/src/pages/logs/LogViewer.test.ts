import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createPinia } from 'pinia'
import { TooltipProvider } from 'reka-ui'
import { defineComponent, h } from 'vue'
import { callsOf, deferred, emit, fail, handle, resetIpc } from '@/test/fakeIpc'
import { resetToasts, toast } from '@/test/toastMock'
import { settle } from '@/test/flush'
import type { LogEntry } from '@/stores/types'
import LogViewer from './LogViewer.vue'

vi.mock('@/lib/ipc', () => import('@/test/fakeIpc'))
vi.mock('@/lib/toast', () => import('@/test/toastMock'))

function entry(n: number, extra: Partial<LogEntry> = {}): LogEntry {
  const s = String(Math.floor(n / 1000) % 60).padStart(2, '0')
  const ms = String(n % 1000).padStart(3, '0')
  return {
    timestamp: `2025-03-04 09:15:${s}.${ms}`,
    level: 'Info',
    category: 'System',
    message: `entry ${n}`,
    details: null,
    ...extra,
  }
}

let wrapper: VueWrapper | null = null
async function open(): Promise<VueWrapper> {
  const Host = defineComponent({ render: () => h(TooltipProvider, null, () => h(LogViewer)) })
  wrapper = mount(Host, { global: { plugins: [createPinia()] }, attachTo: document.body })
  await settle()
  return wrapper
}

const rows = (w: VueWrapper) => w.findAll('[data-testid="log-row"]')
const count = (w: VueWrapper) => w.get('[data-testid="log-count"]').text()
const bodyButton = (label: string) =>
  [...document.body.querySelectorAll('button')].find(
    (b) => b.textContent?.trim() === label,
  ) as HTMLButtonElement

beforeEach(() => {
  resetIpc()
  resetToasts()
  vi.spyOn(console, 'error').mockImplementation(() => {})
  handle('get_log_file_path', '/home/u/.local/share/com.ostrel.tts/logs/ostrel.log')
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
})

describe('log table', () => {
  it('shows "Loading logs..." while reading, then "No log entries found."', async () => {
    const logs = deferred<LogEntry[]>('get_logs')
    const w = await open()
    expect(w.text()).toContain('Loading logs...')
    logs.resolve([])
    await settle()
    expect(w.text()).toContain('No log entries found.')
    expect(count(w)).toBe('0 entries')
  })

  it('with 1000 entries, draws only the rows near the view; a live entry appears on top', async () => {
    handle(
      'get_logs',
      Array.from({ length: 1000 }, (_, i) => entry(i)),
    )
    const w = await open()
    expect(count(w)).toBe('1000 entries')
    const drawn = rows(w).length
    expect(drawn).toBeGreaterThan(10)
    expect(drawn).toBeLessThan(100)
    expect(w.get('[data-testid="log-table"]').attributes('aria-rowcount')).toBe('1001')
    const second = rows(w)[1].element
    emit(
      'log-entry',
      entry(59_999, { level: 'Error', category: 'Api', message: 'newest', details: 'port 3000' }),
    )
    await new Promise((done) => requestAnimationFrame(done))
    await settle()
    expect(count(w)).toBe('1000 entries')
    const top = rows(w)[0]
    expect(top.text()).toContain('newest')
    expect(top.text()).toContain('port 3000')
    expect(top.text()).toContain('API')
    // The row that was first is now second and is the same element: rows keep their identity.
    expect(rows(w)[2].element).toBe(second)
    expect(rows(w)[1].text()).toContain('entry 999')
  })

  it('counts the filtered rows in the footer, "1 entry" for one', async () => {
    handle('get_logs', [entry(1, { message: 'Server started on port 3000' }), entry(2), entry(3)])
    const w = await open()
    await w.get('input[type="search"]').setValue('PORT')
    expect(count(w)).toBe('1 entry')
    expect(rows(w)).toHaveLength(1)
  })
})

describe('log actions', () => {
  it('clears after confirmation and reports the outcome', async () => {
    handle('get_logs', [entry(1), entry(2)])
    const w = await open()
    await w
      .findAll('button')
      .find((b) => b.attributes('aria-label') === 'Clear')!
      .trigger('click')
    await settle()
    expect(document.body.textContent).toContain('Clear all logs?')
    expect(document.body.textContent).toContain(
      'This will permanently delete all log entries. This action cannot be undone.',
    )
    fail('clear_logs', 'Failed to clear logs: Permission denied (os error 13)')
    bodyButton('Clear Logs').click()
    await settle()
    expect(toast.error).toHaveBeenCalledWith('Failed to clear logs')
    expect(rows(w)).toHaveLength(2)

    handle('clear_logs', null)
    await w
      .findAll('button')
      .find((b) => b.attributes('aria-label') === 'Clear')!
      .trigger('click')
    await settle()
    bodyButton('Clear Logs').click()
    await settle()
    expect(toast.success).toHaveBeenCalledWith('Logs cleared')
    expect(w.text()).toContain('No log entries found.')
  })

  it('refresh re-reads the file and says so', async () => {
    handle('get_logs', [entry(1)])
    const w = await open()
    handle('get_logs', [entry(1), entry(2)])
    await w
      .findAll('button')
      .find((b) => b.attributes('aria-label') === 'Refresh')!
      .trigger('click')
    await settle()
    expect(rows(w)).toHaveLength(2)
    expect(toast.show).toHaveBeenCalledWith('Logs refreshed')
  })

  it.each([
    [
      '/home/u/.local/share/com.ostrel.tts/logs/ostrel.log',
      '/home/u/.local/share/com.ostrel.tts/logs',
      false,
    ],
    ['ostrel.log', null, true],
  ])('opens the folder of %s', async (path, folder, fails) => {
    handle('get_logs', [])
    handle('get_log_file_path', path)
    handle('plugin:opener|open_path', null)
    const w = await open()
    const link = w.get('[data-testid="log-file-link"]')
    expect(link.text()).toBe(`Log file: ${path}`)
    await link.trigger('click')
    await settle()
    expect(callsOf('plugin:opener|open_path').map((c) => c.args.path)).toEqual(
      folder ? [folder] : [],
    )
    if (fails)
      expect(toast.error).toHaveBeenCalledWith('Failed to open log directory in file manager')
    else expect(toast.error).not.toHaveBeenCalled()
  })

  it('has no footer link without a log file path', async () => {
    handle('get_logs', [])
    handle('get_log_file_path', null)
    const w = await open()
    expect(w.find('[data-testid="log-file-link"]').exists()).toBe(false)
  })
})
