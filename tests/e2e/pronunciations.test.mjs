// The pronunciation dictionary in the real window with the stand-in speech model: an entry
// added on its Settings page reaches pronunciations.json, the Generate page's preview and
// the text the model is asked to speak; a word of a clip's text is added from its context
// menu; the list goes out through Export and comes back merged through Import; a broken
// file is kept aside and reported on the page.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'

import { launchApp, screenshotPath } from './lib/app.mjs'
import { audit } from './lib/axe.mjs'
import { prepareSpeechDataHome, SPEECH_ENV } from './lib/speech_env.mjs'
import { waitFor } from './lib/webdriver.mjs'
import { captureWindow } from './lib/x11.mjs'

const DICTIONARY = 'pronunciations.json'
const visible = (css) => `const e = document.querySelector('${css}'); return !!e && getComputedStyle(e).visibility === 'visible'`

describe('the pronunciation dictionary', () => {
  let dataHome
  let app
  let segmentsLog
  let downloads

  before(async () => {
    dataHome = prepareSpeechDataHome()
    segmentsLog = join(dataHome, 'segments.log')
    downloads = mkdtempSync(join(tmpdir(), 'ostrel-downloads-'))
    app = await launchApp({
      name: 'pronunciations',
      dataHome,
      env: { ...SPEECH_ENV, OSTREL_STANDIN_SEGMENTS_LOG: segmentsLog, OSTREL_DOWNLOAD_DIR: downloads },
    })
    await waitFor('the Generate page', () => js(visible('[data-testid=generate-page]')), 60_000)
  })

  after(async () => {
    await app?.stop()
    for (const dir of [dataHome, downloads]) if (dir) rmSync(dir, { recursive: true, force: true })
  })

  const js = (script, args = []) => app.session.execute(script, args)
  const exists = (css) => js('return !!document.querySelector(arguments[0])', [css])
  const text = (css) => js('return document.querySelector(arguments[0])?.textContent.trim() ?? null', [css])
  const saved = () => JSON.parse(readFileSync(join(app.appDataDir, DICTIONARY), 'utf8'))
  const asked = () => (existsSync(segmentsLog) ? readFileSync(segmentsLog, 'utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l)) : [])

  async function elementId(css) {
    return Object.values(await app.session.call('POST', '/element', { using: 'css selector', value: css }))[0]
  }
  async function userClick(css) {
    await app.session.call('POST', `/element/${await elementId(css)}/click`, {})
  }
  async function typeInto(css, keys) {
    await app.session.call('POST', `/element/${await elementId(css)}/value`, { text: keys })
  }
  async function goTo(path) {
    await userClick(`nav a[href="${path}"]`)
    await waitFor(`the page at ${path}`, async () => (await js('return location.pathname')) === path)
  }
  async function shot(name) {
    await new Promise((r) => setTimeout(r, 400)) // let transitions and toasts settle
    captureWindow(app.windowId, screenshotPath(name))
  }

  test('an entry added on the Settings page is written to the dictionary file', async () => {
    await goTo('/settings')
    await userClick('[data-testid=open-pronunciation]')
    await waitFor('the Pronunciation page', () => exists('[data-testid=no-entries]'))
    assert.equal(await exists('[data-testid=broken-file]'), false)

    await userClick('[data-testid=add-entry]')
    await waitFor('the editor', () => exists('[data-testid=pronunciation-editor]'))
    await typeInto('[data-testid=entry-match]', 'Ostrel')
    await typeInto('[data-testid=entry-replacement]', 'Oss trel')
    assert.deepEqual(await audit(app), [], 'the entry editor')
    await userClick('[data-testid=entry-save]')
    await waitFor('the editor to close', async () => !(await exists('[data-testid=pronunciation-editor]')))
    await waitFor('the row', async () => (await text('[data-testid=row-match]')) === 'Ostrel')

    assert.deepEqual(saved().entries.map(({ match, say, caseSensitive, language }) => ({ match, say, caseSensitive, language })), [
      { match: 'Ostrel', say: 'Oss trel', caseSensitive: false, language: null },
    ])
    assert.deepEqual(await audit(app), [], 'the Pronunciation page')
    await shot('pronunciation-page')
  })

  test('an entry is played in the chosen voice', async () => {
    await userClick('[data-testid=play-entry]')
    await waitFor('the model to be asked for the replacement', () => asked().includes('Oss trel'), 30_000)
    await waitFor('the play button back', () => js('return !document.querySelector("[data-testid=play-entry]").disabled'), 30_000)
    assert.equal(await exists('[data-sonner-toast][data-type=error]'), false)
  })

  test('the preview on the Generate page shows the text after the dictionary', async () => {
    await goTo('/')
    await typeInto('[data-testid=input-text]', 'Ostrel reads 42 words.')
    assert.equal(await exists('[data-testid=spoken-preview-panel]'), false)
    await userClick('[data-testid=spoken-preview-toggle]')
    await waitFor('the preview', async () => (await text('[data-testid=preview-dictionary-text]')) === 'Oss trel reads 42 words.', 30_000)
    assert.equal(await text('[data-testid=preview-language]'), 'American English')
    assert.ok((await text('[data-testid=preview-phonemes]')).length > 0, 'phonemes are shown')
    assert.deepEqual(await audit(app), [], 'the Generate page with the preview open')
    await shot('pronunciation-preview')

    // While open, an edit is previewed again.
    await typeInto('[data-testid=input-text]', ' Ostrel again.')
    await waitFor('the new preview', async () => (await text('[data-testid=preview-dictionary-text]')) === 'Oss trel reads 42 words. Oss trel again.', 30_000)
  })

  test('a generation asks the model for the replaced text and keeps the clip’s own text', async () => {
    const before = asked().length
    await userClick('[data-testid=generate-button]')
    await waitFor('the finished card', async () => (await js('return document.querySelectorAll("[data-testid=result-card][data-state=finished]").length')) === 1, 60_000)
    const spoken = asked().slice(before).join(' ')
    assert.match(spoken, /Oss trel reads/)
    assert.doesNotMatch(spoken, /Ostrel/)
    assert.equal(await text('[data-testid=result-text]'), 'Ostrel reads 42 words. Ostrel again.')
  })

  test('a word of a clip’s text is added from its context menu', async () => {
    // Right-click the word "words" in the card's text.
    const point = await js(`const node = document.querySelector('[data-testid=result-text]').firstChild
      const at = node.textContent.indexOf('words')
      const range = document.createRange()
      range.setStart(node, at + 1)
      range.setEnd(node, at + 3)
      const box = range.getBoundingClientRect()
      return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) }`)
    await app.session.call('POST', '/actions', {
      actions: [{
        type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', origin: 'viewport', x: point.x, y: point.y },
          { type: 'pointerDown', button: 2 },
          { type: 'pointerUp', button: 2 },
        ],
      }],
    })
    await waitFor('the context menu', () => exists('[data-testid=add-word-to-dictionary]'))
    assert.equal(await text('[data-testid=add-word-to-dictionary]'), 'Add “words” to pronunciation dictionary')
    await shot('pronunciation-context-menu')
    await userClick('[data-testid=add-word-to-dictionary]')
    await waitFor('the editor', () => exists('[data-testid=pronunciation-editor]'))
    assert.equal(await js('return document.querySelector("[data-testid=entry-match]").value'), 'words')
    await typeInto('[data-testid=entry-replacement]', 'terms')
    await userClick('[data-testid=entry-save]')
    await waitFor('the second entry in the file', () => saved().entries.length === 2)
    assert.deepEqual(saved().entries[1].match, 'words')
    assert.deepEqual(saved().entries[1].say, 'terms')
  })

  test('the list is exported to a file and a changed copy imported back, merged', async () => {
    await goTo('/settings')
    await userClick('[data-testid=open-pronunciation]')
    await waitFor('the two entries', async () => (await js('return document.querySelectorAll("[data-testid=pronunciation-row]").length')) === 2)
    await userClick('[data-testid=export-entries]')
    const exported = join(downloads, 'pronunciations.json')
    await waitFor('the exported file', () => existsSync(exported))
    await waitFor('the toast', () => js('return [...document.querySelectorAll("[data-sonner-toast]")].some((t) => t.textContent.includes("File saved"))'))
    const file = JSON.parse(readFileSync(exported, 'utf8'))
    assert.deepEqual(file.entries.map((e) => e.match), ['Ostrel', 'words'])

    // A changed "Ostrel" takes the old one's place; "Kokoro" is added.
    file.entries = [
      { match: 'OSTREL', say: 'Oh strel', caseSensitive: false, language: null },
      { match: 'Kokoro', phonemes: 'kˈOkəɹO', caseSensitive: true, language: 'a' },
    ]
    const changed = join(downloads, 'changed.json')
    writeFileSync(changed, JSON.stringify(file))
    await app.session.call('POST', `/element/${await elementId('[data-testid=import-file]')}/value`, { text: changed })
    await waitFor('the merged list in the file', () => saved().entries.length === 3)
    assert.deepEqual(saved().entries.map((e) => [e.match, e.say ?? e.phonemes]), [
      ['OSTREL', 'Oh strel'],
      ['words', 'terms'],
      ['Kokoro', 'kˈOkəɹO'],
    ])
    await waitFor('the rows', async () => (await js('return document.querySelectorAll("[data-testid=pronunciation-row]").length')) === 3)

    // An entry the core would refuse changes nothing and is named as in the file.
    writeFileSync(changed, JSON.stringify({ entries: [{ match: 'Tokyo', phonemes: 'tˈOkjO', language: 'j' }] }))
    await app.session.call('POST', `/element/${await elementId('[data-testid=import-file]')}/value`, { text: changed })
    await waitFor('the refusal', async () => /Not imported: Entry 1: Japanese takes no phonemes/.test(await text('[data-testid=page-error]')))
    assert.equal(saved().entries.length, 3)
  })
})

test('a broken dictionary file is kept aside and reported on the page', async (t) => {
  const dataHome = mkdtempSync(join(tmpdir(), 'ostrel-broken-dictionary-'))
  mkdirSync(join(dataHome, 'com.ostrel.tts'), { recursive: true })
  writeFileSync(join(dataHome, 'com.ostrel.tts', DICTIONARY), '{"entries": [{"match": ')
  const app = await launchApp({ name: 'pronunciations-broken', dataHome })
  t.after(async () => {
    await app.stop()
    rmSync(dataHome, { recursive: true, force: true })
  })
  await app.session.navigate('ostrel://localhost/settings/pronunciation')
  await waitFor('the report', () => app.session.execute('return !!document.querySelector("[data-testid=broken-file]")'), 30_000)
  const report = await app.session.execute('return document.querySelector("[data-testid=broken-file]").textContent')
  assert.match(report, /could not be read and was kept aside/)
  assert.match(report, /pronunciations\.json/)
  const aside = readdirSync(app.appDataDir).filter((f) => f.startsWith(`${DICTIONARY}.broken-`))
  assert.equal(aside.length, 1, 'the broken file is kept beside the dictionary')
  assert.equal(readFileSync(join(app.appDataDir, aside[0]), 'utf8'), '{"entries": [{"match": ')
  assert.deepEqual(await audit(app), [], 'the page with the report')
  captureWindow(app.windowId, screenshotPath('pronunciation-broken-file'))
})
