// Closing the window hides it to the tray. The first time, a notification
// says that Ostrel keeps running there; a marker in the data directory keeps
// it to once per user, across restarts.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { cpSync, existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'

import { freePort, invoke, launchApp, launchSecondInstance } from './lib/app.mjs'
import { waitFor } from './lib/webdriver.mjs'
import { requestClose, windowInfo } from './lib/x11.mjs'

const NOTICE = 'Notification sent: Ostrel keeps running in the tray. Choose Quit in the tray menu to end it.'
const notices = (app) => app.log().split('\n').filter((line) => line === NOTICE).length

async function hide(app) {
  requestClose(app.windowId)
  await waitFor('the window to hide', () => !windowInfo(app.windowId).viewable, 10_000)
}

test('the first hide to the tray says so once, and a later start does not say it again', async (t) => {
  const app = await launchApp({ name: 'hide-to-tray-first' })
  t.after(() => app.stop())
  await hide(app)
  await waitFor('the notification', () => notices(app) === 1, 10_000)
  await waitFor('the marker', () => existsSync(join(app.appDataDir, 'tray-notice-shown')))

  // Shown again and hidden again in the same run: no second notice. A server
  // start's notification comes after it and marks how far the log has got.
  const second = await launchSecondInstance(app)
  assert.equal(second.code, 0, second.output)
  await waitFor('the window to show again', () => windowInfo(app.windowId).viewable, 10_000)
  await hide(app)
  const port = await freePort()
  await invoke(app, 'set_settings', { settings: { default_voice: '', default_speed: 1, port, delete_files_on_remove: true } })
  await invoke(app, 'start_server')
  await waitFor('the server notification', () => app.log().includes(`Notification sent: Server started on port ${port}`), 15_000)
  assert.equal(notices(app), 1)

  // The next start of Ostrel for this user (its data directory as left).
  const home = mkdtempSync(join(tmpdir(), 'ostrel-tray-notice-'))
  t.after(() => rmSync(home, { recursive: true, force: true }))
  cpSync(app.appDataDir, join(home, 'com.ostrel.tts'), { recursive: true })
  writeFileSync(join(home, 'com.ostrel.tts', 'settings.json'), JSON.stringify({ app_settings: { default_voice: '', default_speed: 1, port: await freePort() } }))
  const later = await launchApp({ name: 'hide-to-tray-later', dataHome: home })
  t.after(() => later.stop())
  await hide(later)
  await invoke(later, 'start_server')
  await waitFor('the server notification', () => later.log().includes('Notification sent: Server started on port'), 15_000)
  assert.equal(notices(later), 0)
})
