// The Generate and History pages in the real application, with the stand-in
// speech model making real speech. Files on disk are checked directly.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'

import { launchApp, invoke, screenshotPath } from './lib/app.mjs'
import { prepareSpeechDataHome, SPEECH_ENV } from './lib/speech_env.mjs'
import { waitFor } from './lib/webdriver.mjs'
import { captureWindow } from './lib/x11.mjs'

let dataHome
let app
// Speaking this takes the stand-in less time than the page takes to take a second
// request, so the stand-in holds it until the test lets it go by writing releaseLong.
const HOLD_WORDS = 'takes the engine a while'
const LONG = Array.from({ length: 30 }, (_, i) => `Sentence number ${i + 1} of a longer text that ${HOLD_WORDS}.`).join(' ')
let releaseLong

before(async () => {
  dataHome = prepareSpeechDataHome()
  releaseLong = join(dataHome, 'release-long')
  app = await launchApp({
    name: 'generate-history',
    dataHome,
    env: { ...SPEECH_ENV, OSTREL_STANDIN_HOLD_TEXT: HOLD_WORDS, OSTREL_STANDIN_RELEASE_FILE: releaseLong },
  })
  // The page is built invisible behind the start-up screen: wait until it is drawn.
  await waitFor('the Generate page', () => js(`const e = document.querySelector('[data-testid=generate-page]'); return !!e && getComputedStyle(e).visibility === 'visible'`), 60_000)
})

after(async () => {
  if (releaseLong) writeFileSync(releaseLong, '')
  await app?.stop()
  if (dataHome) rmSync(dataHome, { recursive: true, force: true })
})

const js = (script, args = []) => app.session.execute(script, args)
const ttsDir = () => join(app.appDataDir, 'tts')
const wavFiles = () => (existsSync(ttsDir()) ? readdirSync(ttsDir()).filter((f) => f.endsWith('.wav')).sort() : [])
const click = (css) => js(`document.querySelector(arguments[0]).click()`, [css])
const count = (css) => js(`return document.querySelectorAll(arguments[0]).length`, [css])
const text = (css) => js(`return document.querySelector(arguments[0])?.textContent.trim() ?? null`, [css])
const inputValue = () => js(`return document.querySelector('[data-testid=input-text]').value`)

async function elementId(css) {
  return Object.values(await app.session.call('POST', '/element', { using: 'css selector', value: css }))[0]
}

// Types into an element as a user would (modifier keys stay down until \uE000).
async function typeInto(css, keys) {
  await app.session.call('POST', `/element/${await elementId(css)}/value`, { text: keys })
}

// A pointer click, which counts as a user gesture (playback needs one).
async function userClick(css) {
  await app.session.call('POST', `/element/${await elementId(css)}/click`, {})
}

// Sets the text box's content at once, as a paste would.
async function paste(value) {
  await js(`const box = document.querySelector('[data-testid=input-text]')
    box.value = arguments[0]
    box.dispatchEvent(new Event('input'))`, [value])
}

async function navigate(path) {
  await click(`a[href="${path}"]`)
  const page = path === '/' ? 'generate-page' : 'history-page'
  await waitFor(`the ${page}`, () => js(`return !!document.querySelector('[data-testid=${page}]')`))
}

async function shot(name) {
  await new Promise((r) => setTimeout(r, 400)) // let transitions and toasts settle
  captureWindow(app.windowId, screenshotPath(name))
}

async function setScheme(scheme) {
  const dark = await js(`return document.documentElement.classList.contains('dark')`)
  if (dark !== (scheme === 'dark')) await click('button[aria-label="Toggle theme"]')
  await waitFor(`the ${scheme} scheme`, async () => (await js(`return document.documentElement.classList.contains('dark')`)) === (scheme === 'dark'))
}

async function setDeleteOnRemove(on) {
  const state = await invoke(app, 'get_app_state')
  await invoke(app, 'set_settings', { settings: { ...state.json.settings, delete_files_on_remove: on } })
}

// Durations of the players of the finished cards (0 while the metadata is not loaded).
const cardDurations = () =>
  js(`return [...document.querySelectorAll('[data-testid=result-card][data-state=finished]')]
        .map((card) => card.querySelector('audio')?.duration || 0)`)

async function waitFinished(n) {
  await waitFor(`${n} finished cards`, async () => (await count('[data-testid=result-card][data-state=finished]')) === n, 60_000)
}

describe('generate page', () => {
  test('generates with the button and plays the result', async () => {
    await typeInto('[data-testid=input-text]', 'Hello from the button.')
    await click('[data-testid=generate-button]')
    assert.equal(await inputValue(), '', 'the text box is cleared at once')
    await waitFinished(1)
    await waitFor('a playable duration', async () => (await cardDurations())[0] > 0)
    assert.equal(wavFiles().length, 1)
    assert.match(await text('[data-testid=result-footer]'), /^Kokoro • Heart • 1x$/)
    assert.match(await text('[data-testid=result-time]'), /^Today \d\d:\d\d$/)

    await userClick('[data-testid=result-card] [data-testid=audio-player] button[aria-label=Play]')
    await waitFor('playback to start', () => js(`const a = document.querySelector('[data-testid=result-card] audio'); return !a.paused && a.currentTime > 0`), 20_000)
    await js(`document.querySelector('[data-testid=result-card] audio').pause()`)
  })

  test('generates with Control-Enter, keeps a plain Enter as a line break, runs two at once', async () => {
    await typeInto('[data-testid=input-text]', 'First line\uE007second line\uE009\uE007\uE000')
    await waitFinished(2)
    const texts = await js(`return [...document.querySelectorAll('[data-testid=result-text]')].map((e) => e.textContent)`)
    assert.equal(texts[1], 'First line\nsecond line')

    // The long text is held, so the second request comes while the first is still loading.
    await paste(LONG)
    await typeInto('[data-testid=input-text]', '\uE009\uE007\uE000')
    await paste('Short one.')
    await typeInto('[data-testid=input-text]', '\uE009\uE007\uE000')
    await waitFor('both requests to show their loading card at once', async () => (await count('[data-testid=result-card][data-state=loading]')) === 2)
    writeFileSync(releaseLong, '')
    await waitFinished(4)
    await waitFor('every card playable', async () => (await cardDurations()).every((d) => d > 0))
    assert.equal(wavFiles().length, 4)
  })

  test('reuses a result and deletes results by the setting', async () => {
    await js(`document.querySelectorAll('[data-testid=reuse-result]')[1].click()`)
    assert.equal(await inputValue(), 'First line\nsecond line')
    await typeInto('[data-testid=input-text]', '\uE009a\uE000\uE017') // clear the box again

    await setDeleteOnRemove(false)
    await waitFor('the setting to reach the page', async () => {
      const state = await invoke(app, 'get_app_state')
      return state.json.settings.delete_files_on_remove === false
    })
    await js(`document.querySelectorAll('[data-testid=delete-result]')[0].click()`)
    await waitFor('three cards', async () => (await count('[data-testid=result-card]')) === 3)
    assert.equal(wavFiles().length, 4, 'the file stays when the setting is off')

    await setDeleteOnRemove(true)
    await new Promise((r) => setTimeout(r, 300))
    const before = wavFiles()
    await js(`document.querySelectorAll('[data-testid=delete-result]')[0].click()`)
    await waitFor('two cards', async () => (await count('[data-testid=result-card]')) === 2)
    await waitFor('the file to go', () => wavFiles().length === 3)
    const removed = before.filter((f) => !wavFiles().includes(f))
    assert.equal(removed.length, 1)
    assert.ok(!existsSync(join(ttsDir(), removed[0].replace(/\.wav$/, '.json'))), 'the sidecar goes too')
  })

  test('restores results with audio after leaving, and marks a vanished file', async () => {
    const titles = await js(`return [...document.querySelectorAll('[data-testid=result-title]')].map((e) => e.textContent)`)
    await navigate('/history')
    await navigate('/')
    await waitFinished(2)
    assert.deepEqual(await js(`return [...document.querySelectorAll('[data-testid=result-title]')].map((e) => e.textContent)`), titles)
    await waitFor('restored audio', async () => (await cardDurations()).every((d) => d > 0))

    // Remove the first card's file behind the application's back.
    const state = JSON.parse(await js(`return localStorage.getItem('ostrel-generate-state')`))
    rmSync(state.generations[0].filePath)
    await navigate('/history')
    await navigate('/')
    await waitFor('the file-not-found notice', async () => (await count('[data-testid=file-not-found]')) === 1)
    assert.equal(await text('[data-testid=file-not-found]'), 'File not found. The audio file has been deleted or moved.')
  })

  test('looks right in both layouts and both schemes', async () => {
    for (const scheme of ['dark', 'light']) {
      await setScheme(scheme)
      await shot(`generate-sidebar-${scheme}`)
      await click('[data-testid=layout-switch]')
      await waitFor('the chat layout', async () => (await count('[data-testid=chat-composer]')) === 1)
      await shot(`generate-chat-${scheme}`)
      await click('[data-testid=layout-switch]')
      await waitFor('the sidebar layout', async () => (await count('[data-testid=generate-form]')) === 1)
    }
    await setScheme('dark')
  })

  test('clear all keeps the files when the setting is off', async () => {
    await setDeleteOnRemove(false)
    await new Promise((r) => setTimeout(r, 300))
    const before = wavFiles()
    await click('[data-testid=clear-all]')
    await waitFor('the confirmation', () => js(`return !!document.querySelector('[role=alertdialog]')`))
    await shot('generate-clear-all-confirm')
    await js(`[...document.querySelectorAll('[role=alertdialog] button')].find((b) => b.textContent.trim() === 'Clear All').click()`)
    await waitFor('the empty page', async () => (await count('[data-testid=results-empty]')) === 1)
    assert.deepEqual(wavFiles(), before)
    await shot('generate-empty-dark')
    await setDeleteOnRemove(true)
  })
})

describe('history page', () => {
  test('lists today\'s clips and shows their details', async () => {
    await typeInto('[data-testid=input-text]', 'A clip for the history page.')
    await click('[data-testid=generate-button]')
    await waitFinished(1)
    const files = wavFiles()
    await navigate('/history')
    await waitFor('the tiles', async () => (await count('[data-testid=history-tile]')) === files.length)
    assert.equal(await text('[data-testid=day-label]'), 'Today')
    assert.equal(await text('[data-testid=history-count]'), `${files.length} generated audio files`)

    const newest = await js(`return document.querySelector('[data-testid=history-tile]').dataset.path`)
    await click('[data-testid=history-tile]')
    await waitFor('the player', async () => (await count('[data-testid=details-panel] [data-testid=audio-player] audio[src]')) === 1)
    assert.equal(await text('[data-testid=panel-prompt]'), 'A clip for the history page.')
    assert.equal(await text('[data-testid=panel-voice]'), 'Heart')
    assert.equal(await text('[data-testid=panel-voice-key]'), 'af_heart')
    assert.equal(await text('[data-testid=panel-speed]'), '1x')
    assert.match(await text('[data-testid=panel-size-date]'), /^\d+(\.\d)? KB • Today \d\d:\d\d$/)
    // Named by its text and voice, never by its file's UUID.
    assert.equal(await text('[data-testid=panel-file-name]'), 'A clip for the history page. · Heart')
    assert.ok(!(await js('return document.querySelector("[data-testid=details-panel]").innerText')).includes(newest.split('/').pop().slice(0, 8)))
    for (const scheme of ['dark', 'light']) {
      await setScheme(scheme)
      await shot(`history-panel-${scheme}`)
    }
    await setScheme('dark')

    await js(`document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))`)
    await waitFor('the panel to close', async () => (await count('[data-testid=details-panel]')) === 0)
    await shot('history-grid-dark')
  })

  test('hands a clip\'s settings to the Generate page', async () => {
    await click('[data-testid=history-tile]')
    await click('[data-testid=reuse-in-generate]')
    await waitFor('the Generate page', async () => (await count('[data-testid=generate-page]')) === 1)
    await waitFor('the text', async () => (await inputValue()) === 'A clip for the history page.')
    assert.equal(await js(`return localStorage.getItem('ostrel-reuse-generation')`), null)
  })

  test('deletes a clip and its sidecar after confirmation', async () => {
    await navigate('/history')
    await waitFor('the tiles', async () => (await count('[data-testid=history-tile]')) > 0)
    const before = wavFiles()
    const path = await js(`return document.querySelector('[data-testid=history-tile]').dataset.path`)
    await click('[data-testid=history-tile]')
    await click('[data-testid=delete-file]')
    await waitFor('the confirmation', () => js(`return !!document.querySelector('[role=alertdialog]')`))
    assert.match(await js(`return document.querySelector('[role=alertdialog]').textContent`), /This will permanently delete "A clip for the history page\. · Heart"\. This action cannot be undone\./)
    await js(`[...document.querySelectorAll('[role=alertdialog] button')].find((b) => b.textContent.trim() === 'Delete').click()`)
    await waitFor('the tile to go', async () => (await count('[data-testid=history-tile]')) === before.length - 1)
    assert.ok(!existsSync(path))
    assert.ok(!existsSync(path.replace(/\.wav$/, '.json')))
    assert.equal(await count('[data-testid=details-panel]'), 0)
  })
})
