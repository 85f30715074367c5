// The Logs page of the real application while the API is busy: 1,000 rows
// shown, the server answering GET /status 50 times a second (two log entries
// each, 100 entries a second reaching the page through the shell), and a
// person typing into the search box. Input latency is the time from a real key
// press sent to the X server (XTest, the xsend helper) to the end of the first
// frame after the page handled it: waiting in the queue behind a busy page
// counts. (WebDriver's own key command is not used: the driver runs its checks
// on the page's thread and would be measured too.) Target: median under one frame
// plus 20 ms (36.7 ms). The same keys without traffic are printed for
// information.
//
//   node bench/ui_pages/logs_bench.mjs <ostrel binary> [keys]
import { execFileSync } from 'node:child_process'
import { createServer } from 'node:net'
import { performance } from 'node:perf_hooks'
import { rmSync } from 'node:fs'

const [binary, keysText = '40'] = process.argv.slice(2)
if (!binary) {
  console.error('usage: logs_bench.mjs <ostrel binary> [keys]')
  process.exit(2)
}
process.env.OSTREL_BIN = binary
const KEYS = Number(keysText)
const REQUESTS_PER_SECOND = 50
const FRAME_MS = 1000 / 60
const TARGET_MS = FRAME_MS + 20

const { launchApp, invoke } = await import('../../tests/e2e/lib/app.mjs')
const { prepareSpeechDataHome, SPEECH_ENV } = await import('../../tests/e2e/lib/speech_env.mjs')
const { waitFor } = await import('../../tests/e2e/lib/webdriver.mjs')

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1]
const quantile = (xs, q) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(q * xs.length))]

function freePort() {
  return new Promise((resolve) => {
    const server = createServer().listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolve(port))
    })
  })
}

// GET /status at a steady rate, on loopback, until stopped; at most one request in flight per tick.
function traffic(port) {
  let stopped = false
  let sent = 0
  const done = (async () => {
    const start = performance.now()
    while (!stopped) {
      const due = start + (sent * 1000) / REQUESTS_PER_SECOND
      const wait = due - performance.now()
      if (wait > 0) await sleep(wait)
      sent++
      fetch(`http://127.0.0.1:${port}/status`).then((r) => r.arrayBuffer()).catch(() => {})
    }
  })()
  return { stop: async () => { stopped = true; await done; return sent } }
}

const dataHome = prepareSpeechDataHome()
const app = await launchApp({ name: 'bench-logs', dataHome, env: SPEECH_ENV })
const js = (script, args = []) => app.session.execute(script, args)

try {
  await waitFor('the main layout', () => js(`const e = document.querySelector('[data-testid=generate-page]'); return !!e && getComputedStyle(e).visibility === 'visible'`), 60_000)
  const port = await freePort()
  const state = await invoke(app, 'get_app_state')
  await invoke(app, 'set_settings', { settings: { ...state.json.settings, port } })
  await invoke(app, 'start_server')
  await waitFor('the server', async () => (await fetch(`http://127.0.0.1:${port}/status`).catch(() => null))?.ok === true, 60_000)

  await js(`document.querySelector('a[href="/logs"]').click()`)
  await waitFor('the Logs page', () => js(`return !!document.querySelector('[data-testid=log-table]')`))
  // 1,000 rows, through the page's event dispatcher as the shell delivers them.
  await js(`for (let n = 0; n < 1000; n++) window.__ostrelDispatch('log-entry', { timestamp: '2030-01-01 00:00:00.000',
    level: 'Info', category: 'Api', message: 'GET /status ' + n, details: 'Request received' })`)
  await waitFor('1,000 rows', () => js(`return document.querySelector('[data-testid=log-count]').textContent.trim() === '1000 entries'`), 60_000)

  // Each handled input stamps the end of the frame after it (a task queued from the frame runs after its paint).
  await js(`window.__handled = []
    window.__inPage = []
    let keyAt = 0
    const box = document.querySelector('input[type=search]')
    box.addEventListener('keydown', (event) => (keyAt = event.timeStamp))
    box.addEventListener('input', () => {
      requestAnimationFrame(() => setTimeout(() => {
        window.__handled.push(performance.timeOrigin + performance.now())
        window.__inPage.push(performance.now() - keyAt)
      }, 0))
    })`)
  const xsend = process.env.OSTREL_E2E_XSEND
  const press = (keys) => Number(execFileSync(xsend, ['stamp', app.windowId, keys], { encoding: 'utf8' }).trim())
  // The window gets the X focus, the search box the page's.
  execFileSync(xsend, ['key', app.windowId, 'shift'])
  await js(`document.querySelector('input[type=search]').focus()`)

  async function measure(keys) {
    const latencies = []
    for (let i = 0; i < keys; i++) {
      const before = await js(`return window.__handled.length`)
      // "t" and Backspace after a leading "s": every key re-filters the 1,000 rows,
      // and the box is never emptied (emptying a focused field costs the web view
      // a few hundred milliseconds on its own, with or without rows; see the
      // note printed below).
      const sent = press(i % 2 ? 'BackSpace' : 't')
      await waitFor('the key to be handled', async () => (await js(`return window.__handled.length`)) > before, 60_000)
      latencies.push((await js(`return window.__handled[arguments[0]]`, [before])) - sent)
      await sleep(100 + Math.random() * 100)
    }
    return latencies
  }

  press('s')
  await waitFor('the first key', async () => (await js(`return window.__handled.length`)) === 1)
  await measure(4)  // warm-up
  // The machine's own cost of a key and a frame: the same keys while the filter
  // matches no row ("sqqq" then "sqqqt" and back), so no row is drawn either way.
  for (const key of ['q', 'q', 'q']) press(key)
  await waitFor('the empty list', () => js(`return document.querySelector('[data-testid=log-count]').textContent.trim() === '0 entries'`))
  const empty = await measure(KEYS)
  for (const key of ['BackSpace', 'BackSpace', 'BackSpace']) press(key)
  await waitFor('the full list', () => js(`return document.querySelector('[data-testid=log-count]').textContent.trim() === '1000 entries'`))
  const idle = await measure(KEYS)
  const load = traffic(port)
  await sleep(2000)  // the stream is running and the list has turned over
  const busy = await measure(KEYS)
  const sent = await load.stop()
  const entries = await js(`return document.querySelector('[data-testid=log-count]').textContent.trim()`)
  const inPage = await js(`return window.__inPage`)
  console.log(`  (in the page, from the key event's own time stamp: median ${median(inPage.slice(-KEYS)).toFixed(1)} ms busy, ${median(inPage.slice(-2 * KEYS, -KEYS)).toFixed(1)} ms idle)`)

  const busyMedian = median(busy)
  console.log(`input latency on Logs with 1,000 rows, 100 entries/s arriving (${sent} GET /status sent): ` +
    `median ${busyMedian.toFixed(1)} ms, 90th percentile ${quantile(busy, 0.9).toFixed(1)} ms (${KEYS} keys)`)
  console.log(`  (same keys with no traffic: median ${median(idle).toFixed(1)} ms; with no row shown: median ${median(empty).toFixed(1)} ms, the machine's own key-to-frame time; list shows ${entries})`)
  console.log(`target: median under one frame plus 20 ms = ${TARGET_MS.toFixed(1)} ms: ${busyMedian < TARGET_MS ? 'met' : 'NOT met'}`)
  console.log(`BENCH\tLogs input latency, 1,000 rows, 100 entries/s, vs one frame + 20 ms\t${busyMedian.toFixed(1)} ms\t${TARGET_MS.toFixed(1)} ms\t${(busyMedian / TARGET_MS).toFixed(2)}\t<= 1`)
} finally {
  await app.stop()
  rmSync(dataHome, { recursive: true, force: true })
}
