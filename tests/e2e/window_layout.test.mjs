// The window under real use, with a library of 1,500 clips and a long log:
// the right-click menu, the header over scrolling pages, the Settings form's checks,
// the Logs page at the window's smallest height, the Generate page's focus, tab order
// and results, and the History page's search and selection.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'

import { invoke, launchApp, screenshotPath } from './lib/app.mjs'
import { wav } from './lib/clips.mjs'
import { prepareSpeechDataHome, SPEECH_ENV } from './lib/speech_env.mjs'
import { waitFor } from './lib/webdriver.mjs'
import { captureWindow, clickAt, shownPopups, typeKeys } from './lib/x11.mjs'

const CLIPS = 1500
const VOICES = ['af_heart', 'bf_emma', 'am_adam']

// Clip i was made i minutes ago; every 50th speaks of zebras.
function writeLibrary(data) {
  const tts = join(data, 'tts')
  mkdirSync(tts, { recursive: true })
  const bytes = wav(0.1)
  const now = Date.now()
  const names = []
  for (let i = 0; i < CLIPS; i++) {
    const created = Math.floor((now - i * 60_000) / 1000)
    const name = `${String(i).padStart(8, '0')}-0000-4000-8000-000000000000`
    const text = i % 50 === 0 ? `Clip ${i} about a zebra crossing.` : `Clip ${i} about nothing much.`
    writeFileSync(join(tts, `${name}.wav`), bytes)
    writeFileSync(join(tts, `${name}.json`), JSON.stringify({ text, voice: VOICES[i % 3], speed: 1, created_at: created }))
    names.push(`${name}.wav`)
  }
  return names
}

function writeLog(data) {
  const logs = join(data, 'logs')
  mkdirSync(logs, { recursive: true })
  const lines = Array.from({ length: 200 }, (_, i) =>
    JSON.stringify({ timestamp: `2026-01-01 10:00:${String(i % 60).padStart(2, '0')}`, level: 'Info', category: 'Api', message: `GET /status ${i}` }))
  writeFileSync(join(logs, 'ostrel.log'), `${lines.join('\n')}\n`)
}

let dataHome
let app
let clipNames
// The application runs on a copy of the prepared data home.
const clipPath = (i) => join(app.appDataDir, 'tts', clipNames[i])

before(async () => {
  dataHome = prepareSpeechDataHome()
  const data = join(dataHome, 'com.ostrel.tts')
  clipNames = writeLibrary(data)
  writeLog(data)
  app = await launchApp({ name: 'window-layout', dataHome, env: SPEECH_ENV })
  await waitFor('the Generate page', () => shown('[data-testid=generate-page]'), 60_000)
})

after(async () => {
  await app?.stop()
  if (dataHome) rmSync(dataHome, { recursive: true, force: true })
})

const js = (script, args = []) => app.session.execute(script, args)
const shown = (css) => js('const e = document.querySelector(arguments[0]); return !!e && getComputedStyle(e).visibility === "visible"', [css])
const rect = (css) => js('const r = document.querySelector(arguments[0])?.getBoundingClientRect(); return r ? { top: r.top, left: r.left, bottom: r.bottom, right: r.right, width: r.width } : null', [css])
const count = (css) => js('return document.querySelectorAll(arguments[0]).length', [css])
const text = (css) => js('return document.querySelector(arguments[0])?.textContent.trim() ?? null', [css])
const toasts = () => js('return [...document.querySelectorAll("[data-sonner-toast] [data-title]")].map((e) => e.textContent.trim())')
const settle = (ms = 300) => new Promise((done) => setTimeout(done, ms))

async function elementId(css) {
  return Object.values(await app.session.call('POST', '/element', { using: 'css selector', value: css }))[0]
}
async function userClick(css) {
  await app.session.call('POST', `/element/${await elementId(css)}/click`, {})
}
// Empties a field (the driver's clear sends no input event, so one is sent) and types.
async function typeInto(css, keys) {
  const id = await elementId(css)
  await app.session.call('POST', `/element/${id}/clear`, {})
  await js('document.querySelector(arguments[0]).dispatchEvent(new Event("input", { bubbles: true }))', [css])
  if (keys) await app.session.call('POST', `/element/${id}/value`, { text: keys })
}

async function goTo(path) {
  await userClick(`nav a[href="${path}"]`)
  await waitFor(`the page at ${path}`, async () => (await js('return location.pathname')) === path)
  await settle()
}

async function shot(name) {
  await settle(400)
  captureWindow(app.windowId, screenshotPath(`layout-${name}`))
}

describe('the right-click menu', () => {
  // Where an element is in the window: the web view fills the window.
  async function centre(css) {
    const r = await rect(css)
    return [r.left + r.width / 2, (r.top + r.bottom) / 2]
  }

  async function menuAfterRightClick(css) {
    const before = new Set(shownPopups(app.windowId))
    const [x, y] = await centre(css)
    clickAt(app.windowId, x, y, 3)
    await settle(700)
    const opened = shownPopups(app.windowId).filter((id) => !before.has(id))
    if (opened.length) typeKeys(app.windowId, 'Escape')
    await settle(300)
    return opened
  }

  test('no menu on the page itself; the text box keeps its editing menu', async () => {
    await goTo('/')
    assert.deepEqual(await menuAfterRightClick('[data-testid=results-area]'), [], 'no Back/Forward/Reload menu on the page')
    assert.deepEqual(await menuAfterRightClick('main h1'), [], 'none on a heading either')
    const opened = await menuAfterRightClick('[data-testid=input-text]')
    assert.ok(opened.length > 0, 'the text box has its Cut/Copy/Paste menu')
  })
})

describe('the header', () => {
  test('is opaque, and neither the scrollbar nor the controls move with the page', async () => {
    const toggle = '[data-testid=main-layout] button[aria-label="Toggle theme"]'
    const places = {}
    for (const path of ['/', '/history', '/logs', '/settings', '/about']) {
      await goTo(path)
      places[path] = await rect(toggle)
      const header = await rect('[data-testid=main-layout] header')
      const scroller = await rect('main')
      assert.ok(scroller.top >= header.bottom, `${path}: the page scrolls below the header`)
      assert.equal(
        await js('return getComputedStyle(document.querySelector("[data-testid=main-layout] header")).backgroundColor'),
        await js('return getComputedStyle(document.body).backgroundColor'),
        `${path}: the header has the page's opaque background`,
      )
    }
    // About is taller than the window at its smallest height: it scrolls, the header does not.
    assert.ok(await js('const m = document.querySelector("main"); return m.scrollHeight > m.clientHeight'), 'About scrolls')
    await js('document.querySelector("main").scrollTop = 10000')
    await shot('about-scrolled')
    for (const [path, place] of Object.entries(places)) assert.deepEqual(place, places['/'], `the theme switch stays put on ${path}`)
  })
})

describe('settings', () => {
  test('a port out of range or empty is shown under the field, disables Save, and Enter explains in a toast', async () => {
    await goTo('/settings')
    const saves = ['[data-testid=save-defaults]', '[data-testid=save-files]']
    for (const port of ['99999', '']) {
      await typeInto('#server-port', port)
      await waitFor('the port error', () => shown('[data-testid=port-error]'))
      assert.equal(await text('[data-testid=port-error]'), 'Enter a port from 1024 to 65535')
      assert.equal(await js('return document.querySelector("#server-port").getAttribute("aria-invalid")'), 'true')
      for (const save of saves) assert.equal(await js(`return document.querySelector('${save}').disabled`), true, `${save} with port "${port}"`)
    }
    await typeInto('#server-port', '99999\uE007')
    await waitFor('the toast', async () => (await toasts()).includes('Settings not saved'))
    await shot('settings-port-error')

    await typeInto('#server-port', '4567')
    await waitFor('the error to go', async () => !(await shown('[data-testid=port-error]')))
    await userClick('[data-testid=save-defaults]')
    await waitFor('the saved toast', async () => (await toasts()).includes('Settings saved'))
  })
})

describe('logs', () => {
  test('at the smallest height the table scrolls alone and the footer is in view', async () => {
    await goTo('/logs')
    await waitFor('the rows', async () => Number(await js('return document.querySelector("[data-testid=log-table]")?.getAttribute("aria-rowcount") ?? 0')) > 200)
    assert.ok(await js('const s = document.querySelector("[data-testid=log-scroll]"); return s.scrollHeight > s.clientHeight'), 'the table scrolls')
    assert.equal(await js('const m = document.querySelector("main"); return m.scrollHeight > m.clientHeight'), false, 'the page does not scroll as well')
    const footer = await rect('[data-testid=log-count]')
    assert.ok(footer.bottom <= (await js('return window.innerHeight')), 'the footer is above the fold')
    await shot('logs')
  })
})

describe('generate', () => {
  test('opening the page puts the cursor in the text box; the layout switch comes first in the tab order', async () => {
    await goTo('/about')
    await goTo('/')
    assert.equal(await js('return document.activeElement?.dataset.testid ?? null'), 'input-text')

    await js('document.querySelector("[data-testid=main-layout] button[aria-label=\\"Toggle theme\\"]").focus()')
    await app.session.keys([{ type: 'keyDown', value: '\uE004' }, { type: 'keyUp', value: '\uE004' }])
    assert.equal(await js('return document.activeElement?.dataset.testid ?? null'), 'layout-switch')
  })

  test('saved results are read as they come into view, and nothing shows above the sticky title', async () => {
    const saved = Array.from({ length: 40 }, (_, i) => ({
      id: `saved-${i}`, voice: 'af_heart', text: `Saved result ${i}`, speed: 1, timestamp: new Date().toISOString(), loading: false, filePath: clipPath(i),
    }))
    await goTo('/about')
    await js('localStorage.setItem("ostrel-generate-state", arguments[0])', [JSON.stringify({ inputText: '', layoutMode: 'sidebar', generations: saved })])
    await goTo('/')
    await waitFor('the cards', async () => (await count('[data-testid=result-card]')) === 40)
    await settle(1000)
    const players = await count('[data-testid=result-card] audio[src]')
    assert.ok(players > 0 && players < 20, `only the cards in view are read (${players} of 40)`)

    await js('const a = document.querySelector("[data-testid=results-area]"); a.scrollTop = a.scrollHeight')
    await waitFor('the last card read', () => js('return !!document.querySelector("#generation-saved-39 audio[src]")'))
    await js('const a = document.querySelector("[data-testid=results-area]"); a.scrollTop = a.scrollHeight / 2')
    await settle()
    const area = await rect('[data-testid=results-area]')
    const topmost = await js('return document.elementFromPoint(arguments[0], arguments[1])?.closest("[data-testid=result-card]") ? "card" : "title bar"', [area.left + 40, area.top + 3])
    assert.equal(topmost, 'title bar')
    await shot('generate-scrolled')
    await js('localStorage.removeItem("ostrel-generate-state")')
  })
})

describe('history', () => {
  const tileTop = (path) => js('return document.querySelector(`[data-testid=history-tile][data-path="${arguments[0]}"]`).getBoundingClientRect().top', [path])

  test('opening the details panel keeps the chosen tile in view', async () => {
    await goTo('/history')
    await waitFor('the tiles', async () => (await count('[data-testid=history-tile]')) > 0, 30_000)
    const path = clipPath(120)
    // Scrolled down a screen at a time, as a wheel would, until the tile is drawn
    // (rows far from view are not), then placed about a third down the grid.
    await waitFor('the tile drawn', async () => {
      const drawn = await js('const t = document.querySelector(`[data-testid=history-tile][data-path="${arguments[0]}"]`); return !!t && t.getBoundingClientRect().height > 0', [path])
      if (!drawn) await js('const box = document.querySelector("[data-testid=history-scroll]"); box.scrollTop += box.clientHeight')
      return drawn
    })
    await js(`const box = document.querySelector('[data-testid=history-scroll]')
      const tile = document.querySelector('[data-testid=history-tile][data-path="' + arguments[0] + '"]')
      box.scrollTop += tile.getBoundingClientRect().top - box.getBoundingClientRect().top - box.clientHeight / 3`, [path])
    await settle()
    const before = await tileTop(path)
    const hit = await js(`const t = document.querySelector('[data-testid=history-tile][data-path="' + arguments[0] + '"]')
      const r = t.getBoundingClientRect()
      const e = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)
      return t.contains(e) ? 'tile' : (e?.outerHTML.slice(0, 200) ?? 'nothing')`, [path])
    assert.equal(hit, 'tile', 'the tile can be clicked')
    await userClick(`[data-testid=history-tile][data-path="${path}"]`)
    await waitFor('the panel', () => shown('[data-testid=details-panel]'))
    await settle()
    const scroller = await rect('[data-testid=history-scroll]')
    const after = await tileTop(path)
    assert.ok(after >= scroller.top && after < scroller.bottom, `the tile is in view (${after} in ${scroller.top}..${scroller.bottom})`)
    assert.ok(Math.abs(after - before) < 100, `the tile stays about where it was (${before} -> ${after})`)
    await shot('history-panel-kept')
    await js('document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }))')
    await waitFor('the panel to close', async () => (await count('[data-testid=details-panel]')) === 0)
  })

  test('the search box filters by text and by voice', async () => {
    await typeInto('[data-testid=history-search]', 'zebra')
    // Every 50th clip; the first of them are drawn, from the top.
    await waitFor('the zebra clips', async () => (await text('[data-testid=history-count]')) === `${CLIPS} generated audio files, ${CLIPS / 50} matching`)
    const drawn = await js('return [...document.querySelectorAll("[data-testid=history-tile]")].map((t) => t.dataset.path)')
    assert.ok(drawn.length > 0)
    const zebras = new Set(Array.from({ length: CLIPS / 50 }, (_, k) => clipPath(50 * k)))
    assert.deepEqual(drawn.filter((path) => !zebras.has(path)), [], 'only zebra clips are drawn')
    assert.equal(new Set(drawn).size, drawn.length)
    await typeInto('[data-testid=history-search]', 'emma zebra')
    // Of the zebra clips (every 50th), those with i % 3 == 1 speak as Emma.
    const emma = Array.from({ length: CLIPS / 50 }, (_, k) => k * 50).filter((i) => i % 3 === 1).length
    await waitFor('the zebra clips in Emma\'s voice', async () => (await count('[data-testid=history-tile]')) === emma)
    await typeInto('[data-testid=history-search]', 'no such words')
    await waitFor('the no-match note', () => shown('[data-testid=history-no-match]'))
    await shot('history-no-match')
    await typeInto('[data-testid=history-search]', '')
    await waitFor('every clip again', async () => (await text('[data-testid=history-count]')) === `${CLIPS} generated audio files`)
    await waitFor('the tiles', async () => (await count('[data-testid=history-tile]')) > 0)
  })

  test('a large library keeps only the tiles near the view in the page, down to its last clip', async () => {
    await js('document.querySelector("[data-testid=history-scroll]").scrollTop = 0')
    await waitFor('the tiles', async () => (await count('[data-testid=history-tile]')) > 0)
    // A screenful at a time to the end, as a wheel would: the page never holds more than
    // a few screens of tiles, and the day's heading stays over the tiles in view.
    const bound = 150
    const walk = await app.session.evaluate(`
      const box = document.querySelector('[data-testid=history-scroll]')
      const frame = () => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)))
      let most = 0
      const headless = []
      for (let step = 0; step < 400 && box.scrollTop + box.clientHeight < box.scrollHeight - 1; step++) {
        box.scrollTop += box.clientHeight
        await frame()
        most = Math.max(most, document.querySelectorAll('[data-testid=history-tile]').length)
        const view = box.getBoundingClientRect()
        if (!document.elementFromPoint(view.left + 40, view.top + 10)?.closest('[data-day-line]')) headless.push(step)
      }
      return { most, headless }`, [], 120_000)
    assert.equal(walk.error, undefined)
    const { most, headless } = walk.value
    assert.ok(most > 0 && most < bound, `at most ${most} tiles in the page while scrolling (bound ${bound})`)
    assert.deepEqual(headless, [], 'screens without the day heading at the top')
    // The grid's last clip: the last listed of the oldest day.
    const listing = (await invoke(app, 'list_tts_files')).json
    const day = (file) => new Date(file.created_at).toDateString()
    const oldest = listing.reduce((a, b) => (b.created_at < a.created_at ? b : a))
    const lastClip = listing.filter((file) => day(file) === day(oldest)).at(-1)
    const last = `[data-testid=history-tile][data-path="${lastClip.file_path}"]`
    await waitFor('the oldest clip drawn', () => js('return !!document.querySelector(arguments[0])', [last]))
    const scroller = await rect('[data-testid=history-scroll]')
    const tile = await rect(last)
    assert.ok(tile.top >= scroller.top && tile.bottom <= scroller.bottom + 1, `the last clip is in view (${tile.top}..${tile.bottom} in ${scroller.top}..${scroller.bottom})`)
    assert.equal(await js('const all = document.querySelectorAll("[data-testid=history-tile]"); return all[all.length - 1] === document.querySelector(arguments[0])', [last]), true, 'and it is the last tile')
    await shot('history-end')
  })
})
