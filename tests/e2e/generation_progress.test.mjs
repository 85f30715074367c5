// A long text gives signs of life: the Generate card counts the segments spoken
// of the text's total, and its Cancel button stops the generation, which then
// saves nothing. The stand-in model holds its second segment until a release
// file exists, so the window is seen mid-way.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'

import { invoke, launchApp, screenshotPath } from './lib/app.mjs'
import { prepareSpeechDataHome, SPEECH_ENV } from './lib/speech_env.mjs'
import { waitFor } from './lib/webdriver.mjs'
import { captureWindow } from './lib/x11.mjs'

// Three sentences: three segments.
const TEXT = 'The first sentence is short. The second one follows it. And the third ends the text.'

let dataHome
let work
let app

before(async () => {
  dataHome = prepareSpeechDataHome()
  work = mkdtempSync(join(tmpdir(), 'ostrel-progress-'))
  app = await launchApp({
    name: 'generation-progress',
    dataHome,
    env: { ...SPEECH_ENV, OSTREL_STANDIN_HOLD_SEGMENT: '2', OSTREL_STANDIN_RELEASE_FILE: join(work, 'release') },
  })
  await waitFor('the Generate page', () => js(`const e = document.querySelector('[data-testid=generate-page]'); return !!e && getComputedStyle(e).visibility === 'visible'`), 60_000)
})

after(async () => {
  await app?.stop()
  for (const dir of [dataHome, work]) if (dir) rmSync(dir, { recursive: true, force: true })
})

const js = (script, args = []) => app.session.execute(script, args)
const ttsDir = () => join(app.appDataDir, 'tts')
const wavFiles = () => (existsSync(ttsDir()) ? readdirSync(ttsDir()).filter((f) => f.endsWith('.wav')) : [])
const card = (css) => js(`const e = document.querySelector('[data-testid=result-card] ' + arguments[0]); return e ? e.textContent.trim() : null`, [css])
const toasts = () => js(`return [...document.querySelectorAll('[data-sonner-toast]')].map((t) => t.textContent.trim())`)

async function userClick(css) {
  const element = Object.values(await app.session.call('POST', '/element', { using: 'css selector', value: css }))[0]
  await app.session.call('POST', `/element/${element}/click`, {})
}

async function startGeneration() {
  await js(`const box = document.querySelector('[data-testid=input-text]')
    box.value = arguments[0]
    box.dispatchEvent(new Event('input'))`, [TEXT])
  await userClick('[data-testid=generate-button]')
}

describe('a generation in segments', () => {
  test('the card shows the segments done of the total, and Cancel stops it with nothing saved', async () => {
    await startGeneration()
    await waitFor('one segment done', async () => (await card('[data-testid=generation-progress-text]')) === '1 of 3 segments', 60_000)
    const bar = await js(`const bar = document.querySelector('[role=progressbar]')
      return { now: bar.getAttribute('aria-valuenow'), max: bar.getAttribute('aria-valuemax'), text: bar.getAttribute('aria-valuetext'), name: bar.getAttribute('aria-label') }`)
    assert.deepEqual(bar, { now: '1', max: '3', text: '1 of 3 segments', name: 'Generation progress' })
    captureWindow(app.windowId, screenshotPath('generation-progress'))

    await userClick('[data-testid=cancel-generation]')
    await waitFor('the card to say it is stopping', async () => (await card('[data-testid=generation-status]')) === 'Cancelling...')
    // The segment being spoken finishes; the next is never begun.
    writeFileSync(join(work, 'release'), '')
    await waitFor('the cancelled card', async () => (await card('[data-testid=generation-cancelled]')) !== null, 60_000)
    assert.equal(await card('[data-testid=generation-cancelled]'), 'Generation cancelled. Nothing was saved.')
    assert.equal(await card('[data-testid=result-text]'), TEXT)
    captureWindow(app.windowId, screenshotPath('generation-cancelled'))

    assert.ok(!(await toasts()).some((t) => t.includes('Failed')), `no error toast: ${await toasts()}`)
    assert.deepEqual(wavFiles(), [], 'no clip in the library')
    assert.deepEqual((await invoke(app, 'list_tts_files')).json, [], 'no History entry')
  })

  test('without a cancel the clip is saved as a WAV file whose header gives its sizes', async () => {
    await js(`document.querySelectorAll('[data-sonner-toast] [data-close-button]').forEach((b) => b.click())`)
    await startGeneration()
    await waitFor('the finished card', () => js(`return document.querySelectorAll('[data-testid=result-card][data-state=finished] audio, [data-testid=result-card][data-state=finished] [data-testid=result-file]').length > 0`), 60_000)
    const [file] = wavFiles()
    assert.ok(file, 'a clip was saved')
    const bytes = readFileSync(join(ttsDir(), file))
    assert.equal(bytes.toString('latin1', 0, 4), 'RIFF')
    assert.equal(bytes.readUInt32LE(4), bytes.length - 8, 'RIFF size')
    assert.equal(bytes.toString('latin1', 36, 40), 'data')
    assert.equal(bytes.readUInt32LE(40), bytes.length - 44, 'data size')
    assert.deepEqual([bytes.readUInt16LE(20), bytes.readUInt16LE(22), bytes.readUInt32LE(24), bytes.readUInt16LE(34)], [1, 1, 24000, 16])
    assert.equal((await invoke(app, 'list_tts_files')).json.length, 1)
  })
})
