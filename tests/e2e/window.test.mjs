// The main window: what it shows, its size and icon, closing to hide, the
// single-instance hand-over and quitting.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'

import { isRunning, launchApp, launchSecondInstance, screenshotPath } from './lib/app.mjs'
import { waitFor } from './lib/webdriver.mjs'
import { captureWindow, requestClose, typeKeys, windowInfo, windowProperties } from './lib/x11.mjs'

test('the main window shows the embedded UI at its configured size, with its icon', async (t) => {
  const app = await launchApp({ name: 'window-renders' })
  t.after(() => app.stop())

  const info = windowInfo(app.windowId)
  assert.equal(info.viewable, true)
  assert.deepEqual([info.width, info.height], [1200, 720])
  const props = windowProperties(app.windowId)
  assert.match(props, /WM_NAME\(\w+\) = "Ostrel"/)
  assert.match(props, /program specified minimum size: 600 by 600/)
  assert.match(props, /_NET_WM_ICON\(CARDINAL\) = \s*Icon \(32 x 32\)/)
  assert.match(props, /WM_WINDOW_ROLE\(STRING\) = "main"/)

  await waitFor('the UI to mount', () => app.session.execute('return document.querySelector("#app")?.childElementCount > 0'))
  assert.equal(await app.session.url(), 'ostrel://localhost/')

  // Let the first frames settle, then keep a picture for a person to look at.
  await new Promise((done) => setTimeout(done, 1500))
  captureWindow(app.windowId, screenshotPath('main-window'))
})

const sessions = [
  ['with a session bus', 'window-close-and-relaunch', {}],
  ['without a session bus', 'window-close-and-relaunch-no-bus', { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/bus' }],
]
for (const [label, name, env] of sessions) test(`closing hides the window with its page intact; a second launch shows it and exits (${label})`, async (t) => {
  const app = await launchApp({ name, env })
  t.after(() => app.stop())
  const marker = `kept-${Date.now()}`
  await app.session.execute('window.__e2eMarker = arguments[0]', [marker])

  requestClose(app.windowId)
  await waitFor('the window to hide', () => !windowInfo(app.windowId).viewable, 10_000)
  // Hidden, not destroyed: the page still answers.
  assert.equal(await app.session.execute('return window.__e2eMarker'), marker)

  const second = await launchSecondInstance(app)
  assert.equal(second.code, 0, second.output)
  await waitFor('the window to show again', () => windowInfo(app.windowId).viewable, 10_000)
  assert.equal(await app.session.execute('return window.__e2eMarker'), marker)
  assert.equal(await app.session.url(), 'ostrel://localhost/')

  // A launch while the window is visible changes nothing and exits as well.
  const third = await launchSecondInstance(app)
  assert.equal(third.code, 0, third.output)
  assert.equal(windowInfo(app.windowId).viewable, true)
})

test('Ctrl+Q logs "Application closing" and ends the process', async (t) => {
  const app = await launchApp({ name: 'window-ctrl-q' })
  t.after(() => app.stop())
  const pid = app.pid
  assert.ok(isRunning(pid))

  typeKeys(app.windowId, 'ctrl+q')
  await waitFor('the process to end', () => !isRunning(pid), 15_000)
  const log = readFileSync(join(app.appDataDir, 'logs', 'ostrel.log'), 'utf8')
  const closing = log.split('\n').filter((line) => line.includes('"Application closing"'))
  assert.equal(closing.length, 1, log)
})
