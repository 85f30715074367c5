// The window's shell in the real application: the start-up screen, the window without speech,
// navigation (sidebar, tray menu, unknown paths), the header's server control
// and theme switch, the Settings, Logs and About pages, and what survives a
// restart. Screenshots of every page in both colour schemes go to
// build/e2e-screenshots/ (ui-*.png).
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { chmodSync, cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:net'
import { tmpdir } from 'node:os'
import { join } from 'node:path'

import { invoke, isRunning, launchApp, screenshotPath } from './lib/app.mjs'
import { prepareSpeechDataHome, SPEECH_ENV, SYSTEM_PYTHON } from './lib/speech_env.mjs'
import { waitFor } from './lib/webdriver.mjs'
import { captureWindow } from './lib/x11.mjs'

const PAGES = [
  ['/', 'generate-page', null],
  ['/history', 'history-page', null],
  ['/logs', null, 'Logs'],
  ['/settings', null, 'Settings'],
  ['/about', null, 'Ostrel'],
]

function page(app) {
  const js = (script, args = []) => app.session.execute(script, args)
  // The element reference is the one value of the driver's answer.
  const el = async (css) => Object.values(await app.session.call('POST', '/element', { using: 'css selector', value: css }))[0]
  return {
    js,
    text: (css) => js('return document.querySelector(arguments[0])?.textContent.trim() ?? null', [css]),
    exists: (css) => js('return !!document.querySelector(arguments[0])', [css]),
    // Present and drawn: the main layout is built invisible behind the start-up screen.
    shown: (css) => js('const e = document.querySelector(arguments[0]); return !!e && getComputedStyle(e).visibility === "visible"', [css]),
    path: () => js('return location.pathname'),
    heading: () => js('return document.querySelector("main h1")?.textContent.trim() ?? null'),
    // A real pointer click through the driver (menus open on pointer events).
    async click(css) {
      await app.session.call('POST', `/element/${await el(css)}/click`, {})
    },
    async clickText(css, label) {
      const found = await js(
        `const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1])
         document.querySelectorAll('[data-e2e-pick]').forEach((e) => e.removeAttribute('data-e2e-pick'))
         if (el) {
           el.setAttribute('data-e2e-pick', '')
           el.scrollIntoView({ block: 'center' })
         }
         return !!el`,
        [css, label],
      )
      assert.ok(found, `no ${css} reading ${label}`)
      await new Promise((done) => setTimeout(done, 150)) // scrolled lists settle
      await app.session.call('POST', `/element/${await el('[data-e2e-pick]')}/click`, {})
    },
    async type(css, text) {
      const id = await el(css)
      await app.session.call('POST', `/element/${id}/clear`, {})
      await app.session.call('POST', `/element/${id}/value`, { text })
    },
    async shot(name) {
      await new Promise((done) => setTimeout(done, 500)) // transitions and toasts settle
      captureWindow(app.windowId, screenshotPath(`ui-${name}`))
    },
    // Toast titles currently on screen.
    toasts: () => js('return [...document.querySelectorAll("[data-sonner-toast] [data-title]")].map((e) => e.textContent.trim())'),
  }
}

async function waitForScreen(p, screen, timeoutMs = 60_000) {
  const css = { startup: '[data-testid=startup-screen]', failure: '[data-testid=engine-banner]', main: '[data-testid=main-layout]' }[screen]
  await waitFor(`the ${screen} screen`, () => p.shown(css), timeoutMs)
}

async function goTo(p, path) {
  // The sidebar may still be sliding in.
  await waitFor('the sidebar in view', () => p.js('return document.querySelector("aside")?.getBoundingClientRect().left >= 0'))
  await p.click(`nav a[href="${path}"]`)
  await waitFor(`the page at ${path}`, async () => (await p.path()) === path)
}

async function setScheme(p, scheme) {
  const isDark = () => p.js('return document.documentElement.classList.contains("dark")')
  if ((await isDark()) !== (scheme === 'dark')) await p.click('button[aria-label="Toggle theme"]')
  await waitFor(`the ${scheme} scheme`, async () => (await isDark()) === (scheme === 'dark'))
}

function freePort() {
  return new Promise((resolve) => {
    const server = createServer().listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolve(port))
    })
  })
}

// The tray menu, driven over the session bus as a desktop panel would.
function gdbus(args) {
  return execFileSync('gdbus', ['call', '--session', '--timeout', '2', ...args], { encoding: 'utf8', timeout: 5_000, stdio: ['ignore', 'pipe', 'pipe'] })
}
function trayMenu() {
  const names = gdbus(['--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.ListNames'])
  for (const name of names.match(/:[0-9.]+/g) ?? []) {
    let menuPath
    try {
      menuPath = gdbus(['--dest', name, '--object-path', '/org/ayatana/NotificationItem/com_ostrel_tts',
        '--method', 'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', 'Menu']).match(/'(\/[^']+)'/)?.[1]
    } catch {
      continue
    }
    if (!menuPath) continue
    const layout = gdbus(['--dest', name, '--object-path', menuPath, '--method', 'com.canonical.dbusmenu.GetLayout', '--', '0', '-1', '[]'])
    const ids = Object.fromEntries([...layout.matchAll(/\((\d+), \{[^}]*'label': <'([^']+)'>/g)].map((m) => [m[2], Number(m[1])]))
    return {
      choose(label) {
        assert.ok(label in ids, `tray item ${label} in ${layout}`)
        gdbus(['--dest', name, '--object-path', menuPath, '--method', 'com.canonical.dbusmenu.Event', '--', String(ids[label]), 'clicked', '<0>', '0'])
      },
    }
  }
  return null
}

test('a failed initialisation opens the window with the core\'s error in its banner, and Retry runs it again', async (t) => {
  const app = await launchApp({ name: 'ui-init-failure' })
  t.after(() => app.stop())
  const p = page(app)
  await waitForScreen(p, 'failure')
  assert.equal(await p.shown('[data-testid=main-layout]'), true)
  const error = await invoke(app, 'initialize_tts')
  assert.equal(error.status !== 200, true)
  assert.equal(await p.text('[data-testid=failure-text]'), error.text ?? error.json)
  assert.equal(await p.text('[data-testid=engine-banner] h2'), 'Speech engine unavailable')
  assert.equal(await p.js('return document.documentElement.classList.contains("dark")'), true)
  await p.shot('failure-dark')

  // Retry runs the initialisation again without covering the window; the cause being unchanged, it fails again.
  await p.js(`window.__sawStartup = false
    new MutationObserver(() => { if (document.querySelector('[data-testid=startup-screen]')) window.__sawStartup = true })
      .observe(document.body, { childList: true, subtree: true })`)
  const tries = () => (app.log().match(/Initializing TTS pipeline\.\.\./g) ?? []).length
  const before = tries()
  await p.clickText('button', 'Retry')
  await waitFor('the second attempt', () => tries() > before)
  // The banner stays through the attempt; its error text is back once it has failed.
  await waitFor('the failure again', async () => (await p.text('[data-testid=failure-text]')) === (error.text ?? error.json))
  assert.equal(await p.js('return window.__sawStartup'), false)

  // Store the other scheme and reload.
  await p.js('localStorage.setItem("ostrel-color-scheme", "light")')
  await app.session.navigate('ostrel://localhost/')
  await waitForScreen(p, 'failure')
  assert.equal(await p.js('return document.documentElement.classList.contains("dark")'), false)
  await p.shot('failure-light')
})

describe('the window shell with a working speech engine', () => {
  let speechHome
  let savedHome
  let app
  let p
  let port
  let blocker

  before(async () => {
    speechHome = prepareSpeechDataHome()
    // Slow both start-up phases down so that each can be seen: the version
    // check of the interpreter, and the import of the speech model.
    const slowPython = join(speechHome, 'slow-python3')
    writeFileSync(slowPython, `#!/bin/sh\nsleep 4\nexec ${SYSTEM_PYTHON} "$@"\n`)
    chmodSync(slowPython, 0o755)
    const venvLib = join(speechHome, 'com.ostrel.tts', 'python-env', 'lib')
    const site = join(venvLib, execFileSync('ls', [venvLib], { encoding: 'utf8' }).trim(), 'site-packages')
    const model = join(site, 'kokoro', '__init__.py')
    writeFileSync(model, `import time\ntime.sleep(4)\n${readFileSync(model, 'utf8')}`)

    app = await launchApp({ name: 'ui-shell', dataHome: speechHome, env: { OSTREL_PYTHON_BIN: slowPython } })
    p = page(app)
    port = await freePort()
  })

  after(async () => {
    blocker?.close()
    await app?.stop()
    for (const dir of [speechHome, savedHome]) if (dir) rmSync(dir, { recursive: true, force: true })
  })

  test('first start: dark scheme, the start-up screen with both phase texts, then the main layout', async () => {
    await waitForScreen(p, 'startup', 20_000)
    assert.equal(await p.js('return document.documentElement.classList.contains("dark")'), true)
    assert.equal(await p.js('return localStorage.getItem("ostrel-color-scheme")'), 'dark')
    assert.equal(await p.text('[data-testid=startup-phase]'), 'Installing dependencies')
    assert.match(await p.text('[data-testid=startup-screen]'), /Starting up\.\.\..*This may take a few minutes\.\.\./s)
    await p.shot('startup-dark')
    const titleTop = () => p.js('return document.querySelector("[data-testid=startup-screen] h1").getBoundingClientRect().top')
    const topBefore = await titleTop()

    await waitFor('the pipeline phase', async () => (await p.text('[data-testid=startup-phase]')) === 'Initializing TTS pipeline', 30_000)
    assert.equal(await p.shown('[data-testid=startup-note]'), false, 'the note is hidden in the pipeline phase')
    assert.equal(await titleTop(), topBefore, 'the screen does not move when the note goes')
    await p.shot('startup-pipeline-dark')
    assert.equal(await p.shown('[data-testid=main-layout]'), false, 'no page is shown while the engine starts')

    await waitForScreen(p, 'main', 60_000)
    assert.equal(await p.text('aside a[aria-current=page]'), 'Generate')
    assert.match(await p.text('aside'), /^Ostrel\s*v0\.1\.0/)
    assert.deepEqual(await p.js('return [...document.querySelectorAll("aside nav a")].map((a) => [a.textContent.trim(), a.getAttribute("href")])'),
      [['Generate', '/'], ['History', '/history'], ['Logs', '/logs'], ['Settings', '/settings'], ['About', '/about']])
  })

  test('the sidebar leads to every page, each shown in both colour schemes', async () => {
    for (const scheme of ['dark', 'light']) {
      await setScheme(p, scheme)
      for (const [path, testId, heading] of PAGES) {
        await goTo(p, path)
        if (testId) await waitFor(`the ${testId}`, () => p.exists(`[data-testid=${testId}]`))
        else await waitFor(`the heading ${heading}`, async () => (await p.heading()) === heading)
        assert.equal(await p.js('return document.querySelector("aside a[aria-current=page]")?.getAttribute("href")'), path)
        await p.shot(`${path === '/' ? 'generate' : path.slice(1)}-${scheme}`)
      }
    }
    await setScheme(p, 'dark')
  })

  test('Ctrl+B collapses and reopens the sidebar', async () => {
    const state = () => p.js('return document.querySelector("[data-testid=sidebar]").dataset.state')
    assert.equal(await state(), 'expanded')
    await app.session.keys([{ type: 'keyDown', value: '\uE009' }, { type: 'keyDown', value: 'b' }, { type: 'keyUp', value: 'b' }, { type: 'keyUp', value: '\uE009' }])
    await waitFor('the sidebar to collapse', async () => (await state()) === 'collapsed')
    await p.shot('sidebar-collapsed-dark')
    await p.click('[data-testid=sidebar-toggle]')
    await waitFor('the sidebar to open', async () => (await state()) === 'expanded')
  })

  test('the tray menu\'s Settings, About and Logs items switch pages', async () => {
    await goTo(p, '/')
    const tray = await waitFor('the tray menu on the session bus', () => trayMenu(), 10_000)
    for (const [label, path] of [['Logs', '/logs'], ['Settings', '/settings'], ['About', '/about']]) {
      tray.choose(label)
      await waitFor(`the tray's ${label} item to open ${path}`, async () => (await p.path()) === path)
    }
  })

  test('an unknown path shows the not-found page, whose button leads to Generate', async () => {
    await app.session.navigate('ostrel://localhost/generate')
    await waitFor('the not-found page', async () => (await p.heading()) === 'Page not found', 60_000)
    assert.match(await p.text('main'), /^404\s*Page not found\s*The page you're looking for doesn't exist or has been moved\.\s*Generate Audio$/)
    await p.shot('not-found-dark')
    await p.clickText('main a', 'Generate Audio')
    await waitFor('the Generate page', async () => (await p.path()) === '/')
  })

  test('the About page names the audio and log locations', async () => {
    await goTo(p, '/about')
    await waitFor('the storage path', async () => (await p.text('[data-testid=storage-dir]')) !== 'Loading...')
    assert.equal(await p.text('[data-testid=storage-dir]'), join(app.appDataDir, 'tts'))
    assert.equal(await p.text('[data-testid=log-path]'), join(app.appDataDir, 'logs', 'ostrel.log'))
    const details = (await p.text('main')).replace(/\s+/g, ' ')
    assert.match(details, /Platform: ?Linux/)
    assert.match(details, /Framework: ?GTK 3 \+ WebKitGTK/)
  })

  test('Settings are saved through the form and come back as the core stores them', async () => {
    await goTo(p, '/settings')
    await p.click('#default-voice')
    await p.clickText('[role=option]', 'Emma (female), British English')
    await p.click('#default-speed')
    await p.clickText('[role=option]', '0.75x')
    await p.type('#server-port', String(port))
    await p.click('#delete-files')
    await p.clickText('button', 'Save Changes')
    await waitFor('the saved toast', async () => (await p.toasts()).includes('Settings saved'))
    await p.shot('settings-saved-dark')
    const stored = JSON.parse(readFileSync(join(app.appDataDir, 'settings.json'), 'utf8')).app_settings
    assert.deepEqual(stored, { default_speed: 0.75, default_voice: 'bf_emma', delete_files_on_remove: false, port })
  })

  test('the header starts and stops the server, the Logs page follows live, and a busy port gives an error toast', async () => {
    await goTo(p, '/logs')
    await waitFor('the log table', () => p.exists('[data-testid=log-row]'))
    const status = () => p.js('return document.querySelector("[data-testid=server-status]").dataset.status')
    const label = () => p.text('[data-testid=server-status]')
    assert.equal(await label(), 'Server stopped')

    await p.click('[data-testid=server-status]')
    await waitFor('the server menu', () => p.exists('[role=menuitem]'))
    const disabled = () => p.js('return Object.fromEntries([...document.querySelectorAll("[role=menuitem]")].map((e) => [e.textContent.trim(), e.hasAttribute("data-disabled")]))')
    assert.deepEqual(await disabled(), { 'Start server': false, 'Stop server': true, 'Restart server': true })
    await p.clickText('[role=menuitem]', 'Start server')
    await waitFor('the server to run', async () => (await status()) === 'Running', 60_000)
    assert.equal(await label(), 'Server running')
    const answer = await fetch(`http://127.0.0.1:${port}/status`)
    assert.equal(answer.status, 200)
    await p.shot('server-running-dark')

    // The server's log entries arrived while the page was open, newest first.
    await waitFor('a live Server entry', () => p.js('return [...document.querySelectorAll("[data-testid=log-row]")].some((r) => r.textContent.includes("Server"))'))
    const rowCount = () => p.js('return document.querySelectorAll("[data-testid=log-row]").length')
    const footer = () => p.text('[data-testid=log-count]')
    assert.equal(await footer(), `${(await p.js('return Number(document.querySelector("[data-testid=log-table]").getAttribute("aria-rowcount"))')) - 1} entries`)

    await p.click('[data-testid=server-status]')
    await waitFor('the server menu', () => p.exists('[role=menuitem]'))
    assert.deepEqual(await disabled(), { 'Start server': true, 'Stop server': false, 'Restart server': false })
    await p.clickText('[role=menuitem]', 'Stop server')
    await waitFor('the server to stop', async () => (await status()) === 'Stopped', 30_000)
    assert.equal(await label(), 'Server stopped')

    // Filtering: the Server category, then a search within it.
    const before = await rowCount()
    await p.click('button[aria-label=Category]')
    await p.clickText('[role=option]', 'Server')
    await waitFor('the Server filter', async () => (await rowCount()) < before)
    const categories = await p.js('return [...document.querySelectorAll("[data-testid=log-row] td:nth-child(3)")].map((c) => c.textContent.trim())')
    assert.ok(categories.length > 0 && categories.every((c) => c === 'Server'), categories.join())
    await p.type('input[type=search]', 'STOP')
    await waitFor('the search', async () => (await rowCount()) < categories.length)
    const messages = await p.js('return [...document.querySelectorAll("[data-testid=log-row] td:nth-child(4)")].map((c) => c.textContent.toLowerCase())')
    assert.ok(messages.length > 0 && messages.every((m) => m.includes('stop')), messages.join())
    assert.equal(await footer(), `${messages.length} entries`)
    await p.shot('logs-filtered-dark')

    // A port that is taken: the core's message as an error toast titled "Server Error".
    blocker = createServer().listen(port, '127.0.0.1')
    await new Promise((done) => blocker.once('listening', done))
    await p.click('[data-testid=server-status]')
    await p.clickText('[role=menuitem]', 'Start server')
    await waitFor('the server error toast', async () => (await p.toasts()).includes('Server Error'), 30_000)
    const description = await p.js('return [...document.querySelectorAll("[data-sonner-toast]")].find((t) => t.textContent.includes("Server Error"))?.querySelector("[data-description]")?.textContent ?? ""')
    assert.match(description, new RegExp(String(port)))
    await waitFor('the status to fall back', async () => (await status()) === 'Stopped', 30_000)
    await p.shot('server-error-dark')
    blocker.close()
    blocker = null
  })

  test('after a restart the settings, the collapsed sidebar and the light scheme are back', async () => {
    await setScheme(p, 'light')
    await app.session.keys([{ type: 'keyDown', value: '\uE009' }, { type: 'keyDown', value: 'b' }, { type: 'keyUp', value: 'b' }, { type: 'keyUp', value: '\uE009' }])
    await waitFor('the sidebar to collapse', () => p.js('return document.querySelector("[data-testid=sidebar]").dataset.state === "collapsed"'))
    // The application's own data directory, web view storage included, as it was left.
    savedHome = mkdtempSync(join(tmpdir(), 'ostrel-ui-restart-'))
    const pid = app.pid
    await app.session.delete()
    app.session = null
    await waitFor('the application to exit', () => !isRunning(pid), 15_000)
    cpSync(app.dirs.data, savedHome, { recursive: true })
    await app.stop()
    app = null
    app = await launchApp({ name: 'ui-shell-restarted', dataHome: savedHome, env: SPEECH_ENV })
    p = page(app)
    await waitForScreen(p, 'main', 60_000)
    assert.equal(await p.js('return document.documentElement.classList.contains("dark")'), false)
    assert.equal(await p.js('return document.querySelector("[data-testid=sidebar]").dataset.state'), 'collapsed')
    await p.click('[data-testid=sidebar-toggle]')
    await goTo(p, '/settings')
    await waitFor('the stored settings', async () => (await p.text('#default-voice')).startsWith('Emma (female)'))
    assert.equal(await p.text('#default-speed'), '0.75x')
    assert.equal(await p.js('return document.querySelector("#server-port").value'), String(port))
    assert.equal(await p.js('return document.querySelector("#delete-files").getAttribute("aria-checked")'), 'false')
    await p.shot('settings-restarted-light')
  })
})
