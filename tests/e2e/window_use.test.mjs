// The window under real use, with the stand-in speech model making real clips:
// names a person can tell apart, downloads that really save, generations that
// survive leaving the page, failures that keep the work, and a Logs page that
// stays usable while entries pour in.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'

import { launchApp, screenshotPath } from './lib/app.mjs'
import { prepareSpeechDataHome, SPEECH_ENV } from './lib/speech_env.mjs'
import { waitFor } from './lib/webdriver.mjs'
import { captureWindow } from './lib/x11.mjs'

let dataHome
let downloads
let app

before(async () => {
  dataHome = prepareSpeechDataHome()
  downloads = mkdtempSync(join(tmpdir(), 'ostrel-downloads-'))
  app = await launchApp({ name: 'window-use', dataHome, env: { ...SPEECH_ENV, OSTREL_DOWNLOAD_DIR: downloads } })
  await waitFor('the Generate page', () => js(`const e = document.querySelector('[data-testid=generate-page]'); return !!e && getComputedStyle(e).visibility === 'visible'`), 60_000)
})

after(async () => {
  await app?.stop()
  for (const dir of [dataHome, downloads]) if (dir) rmSync(dir, { recursive: true, force: true })
})

const js = (script, args = []) => app.session.execute(script, args)
const ttsDir = () => join(app.appDataDir, 'tts')
const wavFiles = () => (existsSync(ttsDir()) ? readdirSync(ttsDir()).filter((f) => f.endsWith('.wav')).sort() : [])
const click = (css) => js(`document.querySelector(arguments[0]).click()`, [css])
const count = (css) => js(`return document.querySelectorAll(arguments[0]).length`, [css])
const texts = (css) => js(`return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim())`, [css])
const inputValue = () => js(`return document.querySelector('[data-testid=input-text]').value`)
const toasts = () => js(`return [...document.querySelectorAll('[data-sonner-toast]')].map((t) => t.textContent.trim())`)

async function userClick(css) {
  const element = Object.values(await app.session.call('POST', '/element', { using: 'css selector', value: css }))[0]
  await app.session.call('POST', `/element/${element}/click`, {})
}

async function paste(value) {
  await js(`const box = document.querySelector('[data-testid=input-text]')
    box.value = arguments[0]
    box.dispatchEvent(new Event('input'))`, [value])
}

async function navigate(path) {
  await click(`a[href="${path}"]`)
  const page = { '/': 'generate-page', '/history': 'history-page', '/logs': 'log-table' }[path]
  if (page) await waitFor(`the page ${path}`, () => js(`return !!document.querySelector('[data-testid=${page}]')`))
}

async function generate(text) {
  const before = await count('[data-testid=result-card][data-state=finished]')
  await paste(text)
  await click('[data-testid=generate-button]')
  await waitFor('the new card', async () => (await count('[data-testid=result-card][data-state=finished]')) === before + 1, 60_000)
}

async function dismissToasts() {
  await js(`document.querySelectorAll('[data-sonner-toast] [data-close-button]').forEach((b) => b.click())`)
  await waitFor('the toasts to go', async () => (await toasts()).length === 0, 10_000)
}

async function shot(name) {
  await new Promise((r) => setTimeout(r, 400)) // let transitions and toasts settle
  captureWindow(app.windowId, screenshotPath(name))
}

describe('clips a person can tell apart', () => {
  test('a card and its History tile are titled from the text and voice; neither shows the file UUID', async () => {
    await generate('Hello from the button, then some more words.')
    const [file] = wavFiles()
    assert.deepEqual(await texts('[data-testid=result-title]'), ['Hello from the button, then some… · Heart'])
    assert.ok(!(await js('return document.querySelector("[data-testid=result-card]").innerText')).includes(file.slice(0, 8)))
    await shot('clip-card-titled')

    await navigate('/history')
    await waitFor('the tile', async () => (await count('[data-testid=history-tile]')) === 1)
    assert.deepEqual(await texts('[data-testid=tile-name]'), ['Hello from the button, then some… · Heart'])
    assert.ok(!(await js('return document.querySelector("[data-testid=history-tile]").innerText')).includes(file.slice(0, 8)))
    await shot('clip-tile-titled')
    await navigate('/')
  })
})

describe('downloads', () => {
  test('the player saves the clip under its name and says so once the file is written', async () => {
    await dismissToasts()
    const [file] = wavFiles()
    const saved = join(downloads, 'Hello from the button, then some - Heart.wav')
    await userClick('[data-testid=result-card] button[aria-label="Download audio"]')
    // The toast says where the file was saved, and by then the file is complete.
    await waitFor('the success toast', async () => (await toasts()).some((t) => t.includes(`Saved to ${saved}`)), 20_000)
    assert.deepEqual(readFileSync(saved), readFileSync(join(ttsDir(), file)))
    await shot('download-succeeded')
  })

  test('a download that cannot be written says so and claims no success', async () => {
    await dismissToasts()
    // A directory where the file should go: the write fails.
    rmSync(join(downloads, 'Hello from the button, then some - Heart.wav'), { force: true })
    mkdirSync(join(downloads, 'Hello from the button, then some - Heart.wav'))
    await userClick('[data-testid=result-card] button[aria-label="Download audio"]')
    await waitFor('the error toast', async () => (await toasts()).some((t) => t.includes('Failed to download file')), 20_000)
    assert.ok(!(await toasts()).some((t) => t.includes('Saved to')))
    await shot('download-failed')
  })
})

describe('generations and failures', () => {
  const LONG = Array.from({ length: 20 }, (_, i) => `Sentence number ${i + 1} of a longer text.`).join(' ')

  test('a generation that finishes while Generate is away is shown finished, with its file, on return', async () => {
    const before = wavFiles()
    await paste(LONG)
    await click('[data-testid=generate-button]')
    await waitFor('the loading card', async () => (await count('[data-testid=result-card][data-state=loading]')) === 1)
    await navigate('/history')
    await waitFor('the new file', () => wavFiles().length === before.length + 1, 60_000)
    const [made] = wavFiles().filter((f) => !before.includes(f))
    await navigate('/')
    await waitFor('the finished card', async () => (await count('[data-testid=result-card][data-state=finished]')) === 2, 20_000)
    assert.equal(await count('[data-testid=session-expired]'), 0)
    const paths = () => js('return [...document.querySelectorAll("[data-testid=result-card]")].map((c) => c.dataset.path ?? "")')
    assert.ok((await paths()).some((path) => path.endsWith(`/${made}`)))
    await waitFor('its audio', () => js(`return [...document.querySelectorAll('[data-testid=result-card] audio')].every((a) => a.duration > 0)`), 20_000)

    // Its card knows its file: removing the card removes the clip.
    const index = (await paths()).findIndex((path) => path.endsWith(`/${made}`))
    await js(`document.querySelectorAll('[data-testid=delete-result]')[arguments[0]].click()`, [index])
    await waitFor('the file to go', () => !existsSync(join(ttsDir(), made)))
  })

  test('a failed generation puts the typed text back', async () => {
    // A voice the engine does not know makes the generation fail.
    await navigate('/history')
    await js(`const state = JSON.parse(localStorage.getItem('ostrel-generate-state'))
      state.selectedVoice = 'zz_nobody'
      localStorage.setItem('ostrel-generate-state', JSON.stringify(state))`)
    await navigate('/')
    await dismissToasts()
    await paste('Words that must not be lost.')
    await click('[data-testid=generate-button]')
    await waitFor('the error toast', async () => (await toasts()).some((t) => t.includes('Failed to generate audio')), 60_000)
    assert.equal(await inputValue(), 'Words that must not be lost.')
    assert.equal(await count('[data-testid=result-card][data-state=loading]'), 0)
    await shot('generation-failed-text-kept')
  })

  test('Visit Website reports that no browser could be opened', async (t) => {
    const handler = execFileSync('gio', ['mime', 'x-scheme-handler/https'], { encoding: 'utf8' })
    if (!handler.startsWith('No default')) return t.skip('this machine has a web browser')
    await navigate('/about')
    await waitFor('the About page', () => js(`return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Visit Website')`))
    await dismissToasts()
    await js(`[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Visit Website').click()`)
    await waitFor('the error toast', async () => (await toasts()).some((t) => t.includes('Failed to open website')), 20_000)
  })
})

describe('the Logs page with a thousand entries arriving', () => {
  const dispatch = (from, to) => js(`for (let n = arguments[0]; n < arguments[1]; n++) {
      window.__ostrelDispatch('log-entry', { timestamp: '2030-01-01 00:00:00.' + String(n % 1000).padStart(3, '0'),
        level: 'Info', category: 'Api', message: 'burst entry ' + n, details: null })
    }`, [from, to])

  test('draws only the rows in view, keeps each row\'s element, and keeps the row being read in place', async () => {
    await navigate('/logs')
    await dispatch(0, 1000)
    await waitFor('1000 entries', async () => (await texts('[data-testid=log-count]'))[0] === '1000 entries')
    assert.ok((await count('[data-testid=log-row]')) < 150, 'only the rows near the view are drawn')
    await shot('logs-thousand')

    // Scroll to an entry in the middle and mark its row.
    await js(`const scroller = document.querySelector('[data-testid=log-scroll]')
      scroller.scrollTop = 6000`)
    await waitFor('rows drawn there', () => js(`return [...document.querySelectorAll('[data-testid=log-row]')].some((r) => r.getBoundingClientRect().top > document.querySelector('[data-testid=log-scroll]').getBoundingClientRect().top + 100)`))
    const mark = await js(`const scroller = document.querySelector('[data-testid=log-scroll]')
      const top = scroller.getBoundingClientRect().top + 100
      const row = [...document.querySelectorAll('[data-testid=log-row]')].find((r) => r.getBoundingClientRect().top >= top)
      row.__marked = true
      return { text: row.textContent, offset: row.getBoundingClientRect().top }`)

    await dispatch(1000, 1050)
    // Fifty rows came in above: the view follows the row being read.
    await waitFor('the view to follow', () => js(`return document.querySelector('[data-testid=log-scroll]').scrollTop > 6500`))
    const after = await js(`const row = [...document.querySelectorAll('[data-testid=log-row]')].find((r) => r.__marked)
      return row ? { text: row.textContent, offset: row.getBoundingClientRect().top } : null`)
    assert.ok(after, 'the row kept its element')
    assert.equal(after.text, mark.text)
    assert.ok(Math.abs(after.offset - mark.offset) <= 2, `the row stayed in place (${mark.offset} -> ${after.offset})`)

    // Back at the top, the newest entry is first.
    await js(`document.querySelector('[data-testid=log-scroll]').scrollTop = 0`)
    await waitFor('the newest on top', async () => (await texts('[data-testid=log-row]'))[0]?.includes('burst entry 1049'))
  })
})

test("the banner of a failed start leads to the event log, and the banner stays", async () => {
  const failing = await launchApp({ name: 'failure-logs' })
  try {
    const fjs = (script) => failing.session.execute(script, [])
    await waitFor('the banner', () => fjs(`return !!document.querySelector('[data-testid=engine-banner]')`), 30_000)
    await fjs(`document.querySelector('[data-testid=failure-logs]').click()`)
    await waitFor('the log with the failure', () => fjs(`return location.pathname === '/logs' && (document.querySelector('main')?.textContent.includes('TTS initialization failed') ?? false)`), 20_000)
    captureWindow(failing.windowId, screenshotPath('failure-logs'))
    assert.equal(await fjs(`return !!document.querySelector('[data-testid=engine-banner]')`), true)
  } finally {
    await failing.stop()
  }
})
