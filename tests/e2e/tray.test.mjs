// The tray icon and its menu, chosen through the session bus as a tray host would.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { createServer } from 'node:net'
import { join } from 'node:path'

import { invoke, isRunning, launchApp } from './lib/app.mjs'
import { busNameOf, clickMenuItem, itemProperties, menuLayout } from './lib/tray.mjs'
import { waitFor } from './lib/webdriver.mjs'
import { requestClose, windowInfo } from './lib/x11.mjs'

function freePort() {
  return new Promise((resolve) => {
    const server = createServer().listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolve(port))
    })
  })
}

const describe = (layout) => layout.map((e) => (e.separator ? '---' : `${e.label}${e.enabled ? '' : ' (disabled)'}`))

test('the tray shows the icon and the menu, follows the server status, navigates and quits', async (t) => {
  const app = await launchApp({ name: 'tray' })
  t.after(() => app.stop())
  const bus = await waitFor('the tray on the bus', () => busNameOf(app.pid))

  const item = itemProperties(bus)
  assert.equal(item.Status, 'Active')
  const icon = readFileSync(join(item.IconThemePath, `${item.IconName}.png`))
  assert.equal(icon.subarray(1, 4).toString(), 'PNG')
  assert.equal(icon.readUInt32BE(16), 256)  // width in the IHDR chunk

  await waitFor('the menu for a stopped server', () => describe(menuLayout(bus)).join('|') ===
    ['Start Server', 'Stop Server (disabled)', 'Restart Server (disabled)', '---',
     'Settings', 'About', 'Logs', '---', 'Quit'].join('|'))

  // A navigation item emits "navigate" and brings the hidden window back.
  await app.session.execute(`
    const original = window.__ostrelDispatch
    window.__e2eEvents = []
    window.__ostrelDispatch = (name, payload) => { window.__e2eEvents.push({ name, payload }); original(name, payload) }`)
  requestClose(app.windowId)
  await waitFor('the window to hide', () => !windowInfo(app.windowId).viewable)
  clickMenuItem(bus, 'Logs')
  await waitFor('the window to show', () => windowInfo(app.windowId).viewable)
  const events = await app.session.execute('return window.__e2eEvents')
  assert.deepEqual(events.filter((e) => e.name === 'navigate'), [{ name: 'navigate', payload: 'logs' }])

  // Starting the server from the tray: the items follow, a notification is sent.
  const port = await freePort()
  await invoke(app, 'set_settings', { settings: { default_voice: '', default_speed: 1, port, delete_files_on_remove: true } })
  clickMenuItem(bus, 'Start Server')
  await waitFor('the menu for a running server', () => {
    const [start, stop, restart] = menuLayout(bus)
    return !start.enabled && stop.enabled && restart.enabled
  })
  await waitFor('the notification', () => app.log().includes(`Notification sent: Server started on port ${port}`))

  clickMenuItem(bus, 'Quit')
  await waitFor('the process to end', () => !isRunning(app.pid), 15_000)
  const log = readFileSync(join(app.appDataDir, 'logs', 'ostrel.log'), 'utf8')
  assert.match(log, /"Application closing"/)
})
