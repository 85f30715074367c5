// The window at laptop sizes: 800 by 600 pixels (a 1366 by 768 screen, less a panel
// and a title bar, fits it). The sidebar gives way to the page, the Generate columns
// stack, no page scrolls sideways and log messages wrap between words.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { rmSync } from 'node:fs'
import { join } from 'node:path'

import { launchApp, screenshotPath } from './lib/app.mjs'
import { writeClips, writeLog } from './lib/clips.mjs'
import { prepareSpeechDataHome, SPEECH_ENV } from './lib/speech_env.mjs'
import { waitFor } from './lib/webdriver.mjs'
import { captureWindow, windowInfo, windowProperties } from './lib/x11.mjs'

const LONG_MESSAGE = 'Generation finished successfully after internationalization of every paragraph in the document'

let dataHome
let app
let clipPaths

before(async () => {
  dataHome = prepareSpeechDataHome()
  const data = join(dataHome, 'com.ostrel.tts')
  clipPaths = writeClips(data, [0, 1, 2].map((i) => ({
    name: `0000000${i}-0000-4000-8000-000000000000`,
    text: `A laptop clip number ${i} with a few more words in it.`,
    seconds: 2,
    createdAt: Date.now() - i * 60_000,
  })))
  writeLog(data, [...Array.from({ length: 40 }, (_, i) => ({ message: `GET /status ${i}`, category: 'Api' })), { message: LONG_MESSAGE }])
  app = await launchApp({ name: 'laptop-layout', dataHome, env: SPEECH_ENV })
  await waitFor('the Generate page', () => js('const e = document.querySelector("[data-testid=generate-page]"); return !!e && getComputedStyle(e).visibility === "visible"'), 60_000)
})

after(async () => {
  await app?.stop()
  if (dataHome) rmSync(dataHome, { recursive: true, force: true })
})

const js = (script, args = []) => app.session.execute(script, args)
const settle = (ms = 300) => new Promise((done) => setTimeout(done, ms))
const rect = (css) => js('const r = document.querySelector(arguments[0])?.getBoundingClientRect(); return r ? { top: r.top, left: r.left, bottom: r.bottom, right: r.right, width: r.width } : null', [css])
const exists = (css) => js('return !!document.querySelector(arguments[0])', [css])

async function userClick(css) {
  const element = Object.values(await app.session.call('POST', '/element', { using: 'css selector', value: css }))[0]
  await app.session.call('POST', `/element/${element}/click`, {})
}

async function resize(width, height) {
  await app.session.call('POST', '/window/rect', { width, height })
  await waitFor(`the page at ${width} px`, async () => (await js('return window.innerWidth')) === width)
  await settle()
}

// Boxes that scroll sideways: the document, or any element whose content is wider than
// it and that lets it scroll (overflow auto or scroll).
const sidewaysScrollers = () => js(`
  const out = []
  const root = document.scrollingElement
  if (root.scrollWidth > root.clientWidth + 1) out.push('document')
  for (const e of document.querySelectorAll('#app *')) {
    const overflow = getComputedStyle(e).overflowX
    if ((overflow === 'auto' || overflow === 'scroll') && e.scrollWidth > e.clientWidth + 1)
      out.push((e.dataset.testid ?? e.tagName.toLowerCase()) + ' ' + e.clientWidth + '<' + e.scrollWidth)
  }
  return out`)

async function goTo(path) {
  if ((await js('return location.pathname')) === path) return
  // The menu is in the sidebar, which may be folded away: navigate the way a link does.
  await js('history.pushState({}, "", arguments[0]); dispatchEvent(new PopStateEvent("popstate"))', [path])
  await waitFor(`the page at ${path}`, async () => (await js('return location.pathname')) === path)
  await settle()
}

async function showResults() {
  const generations = clipPaths.map((filePath, i) => ({ id: `r${i}`, voice: 'af_heart', text: `Result ${i} with a longer text that wraps over a line or two in the card.`, speed: 1, timestamp: new Date().toISOString(), loading: false, filePath }))
  await goTo('/about')
  await js('localStorage.setItem("ostrel-generate-state", arguments[0])', [JSON.stringify({ inputText: '', layoutMode: 'sidebar', generations })])
  await goTo('/')
  // A card loads its audio once it is scrolled near the view.
  await waitFor('the results', () => exists('[data-testid=results]'))
  await js('document.querySelector("[data-testid=results]").scrollIntoView({ block: "start" })')
  await waitFor('the first player', () => exists('[data-testid=result-card] audio[src]'))
}

describe('a window of 800 by 600 pixels', () => {
  before(() => resize(800, 600))

  test('the window may be as low as 600 pixels, and keeps its minimum width', () => {
    const minimum = windowProperties(app.windowId).match(/program specified minimum size: \d+ by \d+/)?.[0]
    assert.equal(minimum, 'program specified minimum size: 600 by 600')
    const info = windowInfo(app.windowId)
    assert.deepEqual([info.width, info.height], [800, 600])
  })

  test('the sidebar is folded away and the header toggle opens it over the page', async () => {
    const content = await rect('[data-testid=content-column]')
    assert.equal(content.width, 800, 'the page has the whole width')
    assert.equal(await exists('[data-testid=sidebar]'), false, 'no sidebar beside the page')
    await userClick('[data-testid=main-layout] [data-testid=sidebar-toggle]')
    await waitFor('the sidebar panel', () => exists('[data-testid=sidebar-mobile]'))
    assert.equal((await rect('[data-testid=content-column]')).width, 800, 'it opens over the page, not beside it')
    await userClick('[data-testid=sidebar-mobile] nav a[href="/"]')
    await waitFor('the panel to close', async () => !(await exists('[data-testid=sidebar-mobile]')))
  })

  test('Generate stacks the form over the results; Clear All is clear of the layout switch', async () => {
    await showResults()
    await settle(400)
    captureWindow(app.windowId, screenshotPath('laptop-800-generate'))
    const form = await rect('[data-testid=generate-form]')
    const results = await rect('[data-testid=results]')
    assert.ok(results.top >= form.bottom - 1, `the results (${results.top}) come below the form (${form.bottom})`)
    assert.ok(results.width >= 600, `the results use the width (${results.width} px)`)
    const clear = await rect('[data-testid=clear-all]')
    const hit = await js('const e = document.elementFromPoint(arguments[0], arguments[1]); return e?.closest("[data-testid=clear-all]") ? "clear-all" : (e?.dataset.testid ?? e?.tagName)', [(clear.left + clear.right) / 2, (clear.top + clear.bottom) / 2])
    assert.equal(hit, 'clear-all', 'nothing lies over Clear All')
  })

  test('no page scrolls sideways', async () => {
    const found = {}
    const check = async (name) => {
      const wide = await sidewaysScrollers()
      if (wide.length) found[name] = wide
    }
    for (const path of ['/', '/history', '/logs', '/settings', '/about']) {
      await goTo(path)
      if (path === '/history') {
        await waitFor('the tiles', () => exists('[data-testid=history-tile]'))
        await check(path)
        await userClick('[data-testid=history-tile]')
        await waitFor('the details panel', () => exists('[data-testid=details-panel]'))
        await settle()
        await check('/history with the details panel')
        await js('document.querySelector("[data-testid=close-panel]").click()')
      } else {
        await check(path)
      }
    }
    assert.deepEqual(found, {})
  })

  test('a log message wraps between words, never inside one', async () => {
    await goTo('/logs')
    const row = '[data-testid=log-row]:has(td:nth-child(4))'
    await waitFor('the long message', () => js('return [...document.querySelectorAll(arguments[0])].some((r) => r.textContent.includes("internationalization"))', [row]))
    // A word drawn in two boxes was cut across lines.
    const cut = await js(`
      const cell = [...document.querySelectorAll('[data-testid=log-row] td:nth-child(4) div')].find((d) => d.textContent.includes('internationalization'))
      const node = cell.firstChild
      const out = []
      for (const match of node.textContent.matchAll(/\\S+/g)) {
        const range = document.createRange()
        range.setStart(node, match.index)
        range.setEnd(node, match.index + match[0].length)
        if (range.getClientRects().length > 1) out.push(match[0])
      }
      return { cut: out, lines: Math.round(cell.getBoundingClientRect().height / parseFloat(getComputedStyle(cell).lineHeight)) }`)
    assert.deepEqual(cut.cut, [], 'words cut across lines')
    captureWindow(app.windowId, screenshotPath('laptop-800-logs'))
  })
})
