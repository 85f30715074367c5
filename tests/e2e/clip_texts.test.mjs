// What the window says about clips and the pages' small texts: clips named by their
// text (never by their file's UUID), tiles with their length and a spoken name, one
// time format, plurals, a reason for a folder that does not open, the Generate
// shortcut and the voice list's search.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { rmSync } from 'node:fs'
import { join } from 'node:path'

import { invoke, launchApp, screenshotPath } from './lib/app.mjs'
import { writeClips, writeLog } from './lib/clips.mjs'
import { prepareSpeechDataHome, SPEECH_ENV } from './lib/speech_env.mjs'
import { waitFor } from './lib/webdriver.mjs'
import { captureWindow } from './lib/x11.mjs'

const UUID = /[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}/i
const MADE = Math.floor(Date.now() / 1000) * 1000
const CLIPS = [
  { name: 'e0ead53c-1111-4000-8000-000000000000', text: 'Hello world', seconds: 2.4, createdAt: MADE },
  { name: 'e0ead53c-2222-4000-8000-000000000000', text: 'A second clip that has rather more words than a title holds', seconds: 1, voice: 'bf_emma', createdAt: MADE - 60_000 },
]

let dataHome
let app
let clipPaths

before(async () => {
  dataHome = prepareSpeechDataHome()
  const data = join(dataHome, 'com.ostrel.tts')
  writeClips(data, CLIPS)
  writeLog(data, [{ message: 'Only one line of this mentions a zebra' }, { message: 'Another line' }])
  app = await launchApp({ name: 'clip-texts', dataHome, env: SPEECH_ENV })
  // The application runs on a copy of the prepared data home.
  clipPaths = CLIPS.map(({ name }) => join(app.appDataDir, 'tts', `${name}.wav`))
  await waitFor('the Generate page', () => js('const e = document.querySelector("[data-testid=generate-page]"); return !!e && getComputedStyle(e).visibility === "visible"'), 60_000)
})

after(async () => {
  await app?.stop()
  if (dataHome) rmSync(dataHome, { recursive: true, force: true })
})

const js = (script, args = []) => app.session.execute(script, args)
const settle = (ms = 300) => new Promise((done) => setTimeout(done, ms))
const exists = (css) => js('return !!document.querySelector(arguments[0])', [css])
const text = (css) => js('return document.querySelector(arguments[0])?.textContent.trim() ?? null', [css])
const texts = (css) => js('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim())', [css])
const toasts = () => js('return [...document.querySelectorAll("[data-sonner-toast]")].map((e) => e.innerText.trim())')
// Everything a person may read in an element: its text, titles and accessible names.
const readable = (css) => js(`
  const root = document.querySelector(arguments[0])
  const attrs = [...root.querySelectorAll('*'), root].flatMap((e) => ['title', 'aria-label'].map((a) => e.getAttribute(a) ?? ''))
  return [root.innerText, ...attrs].join('\\n')`, [css])

// A button's name from its content: the text of what is not hidden from screen readers.
const spokenName = (css) => js(`
  const visible = (e) => e.nodeType === Node.TEXT_NODE || e.getAttribute('aria-hidden') !== 'true'
  const walk = (e) => [...e.childNodes].filter(visible).map((c) => (c.nodeType === Node.TEXT_NODE ? c.textContent : walk(c))).join('')
  const button = document.querySelector(arguments[0])
  return button.getAttribute('aria-label') ?? walk(button).trim()`, [css])

async function userClick(css) {
  const element = Object.values(await app.session.call('POST', '/element', { using: 'css selector', value: css }))[0]
  await app.session.call('POST', `/element/${element}/click`, {})
}
async function typeInto(css, keys) {
  const element = Object.values(await app.session.call('POST', '/element', { using: 'css selector', value: css }))[0]
  await app.session.call('POST', `/element/${element}/value`, { text: keys })
}
async function goTo(path) {
  await userClick(`nav a[href="${path}"]`)
  await waitFor(`the page at ${path}`, async () => (await js('return location.pathname')) === path)
  await settle()
}
const tile = (i) => `[data-testid=history-tile][data-path="${clipPaths[i]}"]`

describe('clips are named by their text', () => {
  test('a Generate result shows no file name', async () => {
    const generations = clipPaths.map((filePath, i) => ({ id: `r${i}`, voice: CLIPS[i].voice ?? 'af_heart', text: CLIPS[i].text, speed: 1, timestamp: new Date(CLIPS[i].createdAt).toISOString(), loading: false, filePath }))
    await goTo('/about')
    await js('localStorage.setItem("ostrel-generate-state", arguments[0])', [JSON.stringify({ inputText: '', layoutMode: 'sidebar', generations })])
    await goTo('/')
    await waitFor('the players', async () => (await js('return document.querySelectorAll("[data-testid=result-card] audio[src]").length')) === 2)
    const card = await readable('[data-testid=result-card]')
    assert.doesNotMatch(card, UUID)
    assert.match(card, /Hello world · Heart/)
  })

  test('a History tile tells its text, length, voice and time, also to a screen reader', async () => {
    await goTo('/history')
    await waitFor('the tiles', () => exists(tile(0)))
    assert.doesNotMatch(await readable('[data-testid=history-grid]'), UUID)
    const time = await text(`${tile(0)} [data-testid=tile-time]`)
    assert.match(time, /^\d{2}:\d{2}$/, 'a 24-hour clock time')
    assert.equal(await text(`${tile(0)} [data-testid=tile-length]`), '2.4 s')
    assert.equal(await text(`${tile(1)} [data-testid=tile-length]`), '1 s')
    assert.equal(await spokenName(tile(0)), `Clip: Hello world, 2.4 seconds, af_heart, ${time}`)
    assert.equal(await spokenName(tile(1)), `Clip: A second clip that has rather…, 1 second, bf_emma, ${await text(`${tile(1)} [data-testid=tile-time]`)}`)
  })

  test('the details panel and its delete confirmation name the clip by its text, with the same time', async () => {
    await userClick(tile(0))
    await waitFor('the panel', () => exists('[data-testid=details-panel] audio[src]'))
    assert.equal(await text('[data-testid=panel-file-name]'), 'Hello world · Heart')
    assert.doesNotMatch(await readable('[data-testid=details-panel]'), UUID)
    const time = await text(`${tile(0)} [data-testid=tile-time]`)
    assert.match(await text('[data-testid=panel-size-date]'), new RegExp(` • Today ${time}$`))
    await userClick('[data-testid=delete-file]')
    await waitFor('the confirmation', () => exists('[role=alertdialog]'))
    const dialog = await readable('[role=alertdialog]')
    assert.doesNotMatch(dialog, UUID)
    assert.match(dialog, /permanently delete "Hello world · Heart"/)
    captureWindow(app.windowId, screenshotPath('clip-texts-delete'))
    await userClick('[role=alertdialog] button:not([data-testid])')
    await waitFor('the confirmation to close', async () => !(await exists('[role=alertdialog]')))
  })

  test('the Generate result shows its time as the History tile does', async () => {
    const time = await text(`${tile(0)} [data-testid=tile-time]`)
    await goTo('/')
    await waitFor('the results', () => exists('[data-testid=result-time]'))
    assert.equal((await texts('[data-testid=result-time]'))[0], `Today ${time}`)
  })
})

describe('small texts', () => {
  test('counts are singular for one', async () => {
    await goTo('/history')
    await js('const f = document.querySelector("[data-testid=history-search]"); f.value = "hello"; f.dispatchEvent(new Event("input", { bubbles: true }))')
    await waitFor('the match count', async () => (await text('[data-testid=history-count]')).includes('matching'))
    assert.equal(await text('[data-testid=history-count]'), '2 generated audio files, 1 matching')
    await invoke(app, 'delete_tts_file', { filePath: clipPaths[1] })
    await userClick('[data-testid=refresh]')
    await waitFor('one clip', async () => (await text('[data-testid=history-count]')).startsWith('1 '))
    assert.equal(await text('[data-testid=history-count]'), '1 generated audio file, 1 matching')

    await goTo('/logs')
    await js('const f = document.querySelector("input[aria-label=\\"Search logs\\"]"); f.value = "zebra"; f.dispatchEvent(new Event("input", { bubbles: true }))')
    await waitFor('the filtered count', async () => (await text('[data-testid=log-count]')).startsWith('1 '))
    assert.equal(await text('[data-testid=log-count]'), '1 entry')
    // The log's times in the same form as the clips', with seconds; the stamp as written stays in the markup.
    assert.equal(await text('[data-testid=log-row] time'), 'January 1, 2026 10:00:00')
    assert.equal(await js('return document.querySelector("[data-testid=log-row] time").getAttribute("datetime")'), '2026-01-01 10:00:00')
  })

  test('a folder that does not open says why', async () => {
    await goTo('/history')
    await waitFor('the folder button', () => js('return !document.querySelector("[data-testid=open-folder]").disabled'))
    await userClick('[data-testid=open-folder]')
    await waitFor('the error toast', async () => (await toasts()).some((t) => t.includes('Failed to open folder')), 20_000)
    const shown = (await toasts()).find((t) => t.includes('Failed to open folder'))
    assert.ok(shown.split('\n').filter(Boolean).length >= 2, `a reason under the title: ${JSON.stringify(shown)}`)
  })

  test('the Generate page tells of Ctrl+Enter', async () => {
    await goTo('/')
    assert.equal(await js('return document.querySelector("[data-testid=input-text]").getAttribute("aria-keyshortcuts")'), 'Control+Enter')
    assert.match(await js('return document.querySelector("[data-testid=generate-form]").innerText'), /Ctrl\+Enter/)
  })
  test('the voice list can be searched, and Enter takes the first match', async () => {
    await userClick('#generate-voice')
    await waitFor('the search field', () => exists('input[aria-label="Search voices"]'))
    assert.equal(await js('return document.activeElement?.getAttribute("aria-label")'), 'Search voices', 'the search field has the focus')
    await typeInto('input[aria-label="Search voices"]', 'emma')
    await waitFor('the list to narrow', async () => (await texts('[role=option]')).length === 1)
    assert.match((await texts('[role=option]'))[0], /^Emma/)
    captureWindow(app.windowId, screenshotPath('clip-texts-voice-search'))
    await app.session.keys([{ type: 'keyDown', value: '\uE007' }, { type: 'keyUp', value: '\uE007' }])
    await waitFor('the list to close', async () => !(await exists('[role=listbox]')))
    assert.match(await text('#generate-voice'), /^Emma \(female\)/)
    assert.equal(await js('return document.activeElement?.id'), 'generate-voice', 'the focus is back on the drop-down')
  })
})
