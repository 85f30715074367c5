// A first start that cannot reach the network: the set-up fails the way it
// does offline (pip against a package index nobody answers), and the window
// must still be usable. The main window opens with a banner that says why
// and offers Retry; Settings, Logs, About and History stay reachable, from
// the tray as well; Generate says why it is disabled.
//
// OSTREL_FIRST_START_SHOT=<file> saves the window once the first start has
// failed (how docs/screenshots/first-start-failed-*.png were made).
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'

import { freePort, launchApp, screenshotPath } from './lib/app.mjs'
import { SYSTEM_PYTHON } from './lib/speech_env.mjs'
import { busNameOf, clickMenuItem } from './lib/tray.mjs'
import { waitFor } from './lib/webdriver.mjs'
import { captureWindow, windowInfo } from './lib/x11.mjs'

describe('a first start without the network', () => {
  let work
  let app
  const js = (script, args = []) => app.session.execute(script, args)
  const text = (css) => js('return document.querySelector(arguments[0])?.textContent.trim() ?? null', [css])
  const shown = (css) =>
    js('const e = document.querySelector(arguments[0]); return !!e && e.getClientRects().length > 0 && getComputedStyle(e).visibility === "visible" && !e.closest("[inert]")', [css])
  const path = () => js('return location.pathname')

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'ostrel-offline-'))
    const requirements = join(work, 'requirements.txt')
    writeFileSync(requirements, 'addict==2.4.0\n')
    // A port that was free a moment ago: nothing answers there, as offline.
    const index = `http://127.0.0.1:${await freePort()}/simple/`
    app = await launchApp({
      name: 'engine-unavailable',
      env: {
        OSTREL_PYTHON_BIN: SYSTEM_PYTHON,
        OSTREL_REQUIREMENTS_FILE: requirements,
        OSTREL_NVIDIA_DRIVER_FILE: join(work, 'no-driver'),
        PIP_INDEX_URL: index,
        PIP_RETRIES: '2',
        PIP_TIMEOUT: '3',
        PIP_NO_CACHE_DIR: '1',
        PIP_DISABLE_PIP_VERSION_CHECK: '1',
      },
    })
  })

  after(async () => {
    await app?.stop()
    if (work) rmSync(work, { recursive: true, force: true })
  })

  test('the main window opens with a banner that names the cause; Generate says why it is disabled', async () => {
    await waitFor('the window after the failed start', () => shown('[data-testid=main-layout]'), 120_000)
    await waitFor('the banner', () => shown('[data-testid=engine-banner]'))
    if (process.env.OSTREL_FIRST_START_SHOT) {
      await new Promise((done) => setTimeout(done, 500)) // transitions settle
      captureWindow(app.windowId, process.env.OSTREL_FIRST_START_SHOT)
    }
    captureWindow(app.windowId, screenshotPath('engine-unavailable'))
    assert.equal(await text('[data-testid=engine-banner] h2'), 'Speech engine unavailable')
    assert.match(await text('[data-testid=failure-advice]'), /no network connection/)
    assert.match(await text('[data-testid=failure-text]'), /^pip (upgrade|install requirements) failed/)

    // What helps comes first: pip's error lines, without its retries; the retries sit behind Details.
    const lines = await text('[data-testid=failure-lines]')
    assert.match(lines, /ERROR/)
    assert.doesNotMatch(lines, /Retrying/)
    assert.equal(await js('return document.querySelector("[data-testid=failure-details]").open'), false)
    assert.match(await text('[data-testid=failure-details]'), /Retrying \(Retry\(/)
    const banner = await text('[data-testid=engine-banner]')
    assert.ok(banner.indexOf('ERROR') < banner.indexOf('Details'), banner)
    assert.match(await text('[data-testid=setup-downloads]'), /Kokoro speech model \(about 330 MB\)/)
    assert.equal(await shown('[data-testid=failure-copy]'), true)

    // Generate is disabled and says why, even with text in the box.
    await js(`const box = document.querySelector('[data-testid=input-text]')
      box.value = 'Hello there'
      box.dispatchEvent(new Event('input'))`)
    await waitFor('the reason under Generate', () => shown('[data-testid=generate-blocked]'))
    assert.equal(await js('return document.querySelector("[data-testid=generate-button]").disabled'), true)
    assert.equal(await js('return document.querySelector("[data-testid=generate-button]").getAttribute("aria-describedby")'), 'generate-blocked')
    assert.match(await text('[data-testid=generate-blocked]'), /speech engine is unavailable/)
  })

  test("the tray's Settings, Logs and About and the sidebar's History reach their pages", async () => {
    const bus = await waitFor('the tray on the bus', () => busNameOf(app.pid))
    for (const [label, route, heading] of [['Settings', '/settings', 'Settings'], ['Logs', '/logs', 'Logs'], ['About', '/about', 'Ostrel']]) {
      clickMenuItem(bus, label)
      await waitFor(`the ${label} page`, async () => (await path()) === route && (await shown('main h1')) && (await text('main h1')) === heading)
      if (label === 'Logs') await waitFor('the failure in the log', async () => (await text('main'))?.includes('TTS initialization failed'))
    }
    assert.match(await text('main'), /once that set-up is done, Ostrel works offline/)
    assert.doesNotMatch(await text('main'), /fully offline/)
    await waitFor('both folder buttons', () => js('return document.querySelectorAll("[data-testid=open-storage-dir], [data-testid=open-log-dir]").length === 2'))
    assert.deepEqual(
      await js('return [...document.querySelectorAll("main button")].map((b) => b.textContent.trim()).filter((t) => /^open directory$/i.test(t))'),
      ['Open Directory', 'Open Directory'],
    )

    await js('document.querySelector(\'nav a[href="/history"]\').click()')
    await waitFor('the History page', async () => (await path()) === '/history' && (await shown('[data-testid=history-page]')))
    assert.equal(await shown('[data-testid=engine-banner]'), true)
    assert.equal(windowInfo(app.windowId).viewable, true)
  })

  test('Retry runs the set-up again while the window stays usable, and fails the same way', async () => {
    await js(`window.__e2eSawStartup = false
      window.__e2eHiddenLayout = false
      new MutationObserver(() => {
        if (document.querySelector('[data-testid=startup-screen]')) window.__e2eSawStartup = true
        if (document.querySelector('[data-testid=main-screen]')?.hasAttribute('inert')) window.__e2eHiddenLayout = true
      }).observe(document.body, { childList: true, subtree: true, attributes: true })`)
    const failedBefore = (app.log().match(/TTS initialization failed/g) ?? []).length
    await js('document.querySelector("[data-testid=failure-retry]").click()')
    await waitFor('the second failure', () => (app.log().match(/TTS initialization failed/g) ?? []).length > failedBefore, 120_000)
    await waitFor('the banner after Retry', async () => (await text('[data-testid=engine-banner] h2')) === 'Speech engine unavailable')
    assert.equal(await js('return window.__e2eSawStartup'), false, 'Retry does not cover the window')
    assert.equal(await js('return window.__e2eHiddenLayout'), false, 'the window stays usable during Retry')
    assert.equal(await path(), '/history')
  })
})
