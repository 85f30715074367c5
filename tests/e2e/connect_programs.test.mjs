// The Settings card "Connect other programs" in the real window: a key made in
// the card guards the running server at once, and the base URL copied from the
// card reaches the server through the desktop's clipboard.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdirSync, rmSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:net'
import { join } from 'node:path'

import { invoke, launchApp, screenshotPath } from './lib/app.mjs'
import { prepareSpeechDataHome, SPEECH_ENV } from './lib/speech_env.mjs'
import { waitFor } from './lib/webdriver.mjs'
import { captureWindow } from './lib/x11.mjs'

function freePort() {
  return new Promise((resolve) => {
    const server = createServer().listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolve(port))
    })
  })
}

// What the desktop's clipboard holds now (the X selection CLIPBOARD).
function clipboard() {
  try {
    return execFileSync('xclip', ['-o', '-selection', 'clipboard'], { timeout: 5_000 }).toString()
  } catch {
    return null
  }
}

test('a key generated in the card guards the server, and the copied base URL reaches it', async (t) => {
  const port = await freePort()
  const dataHome = prepareSpeechDataHome()
  t.after(() => rmSync(dataHome, { recursive: true, force: true }))
  const data = join(dataHome, 'com.ostrel.tts')
  mkdirSync(data, { recursive: true })
  writeFileSync(join(data, 'settings.json'), JSON.stringify({ app_settings: { default_voice: '', default_speed: 1, port } }))

  const app = await launchApp({ name: 'connect-programs', dataHome, env: SPEECH_ENV })
  t.after(() => app.stop())
  const js = (script, args = []) => app.session.execute(script, args)
  const exists = (css) => js('return !!document.querySelector(arguments[0])', [css])
  async function userClick(css) {
    const element = await app.session.call('POST', '/element', { using: 'css selector', value: css })
    await app.session.call('POST', `/element/${Object.values(element)[0]}/click`, {})
  }

  await waitFor('the main layout', () => js('const e = document.querySelector("[data-testid=main-layout]"); return !!e && getComputedStyle(e).visibility === "visible"'), 60_000)
  assert.equal((await invoke(app, 'start_server')).status, 200)
  await userClick('nav a[href="/settings"]')
  await waitFor('the card', () => exists('[data-testid=connect-programs]'))
  const status = async (path, headers = {}) => (await fetch(`http://127.0.0.1:${port}${path}`, { headers })).status
  await waitFor('the running server', async () => (await status('/status').catch(() => 0)) === 200, 60_000)

  // The base URL, copied with the card's button, through the real clipboard.
  const baseUrl = `http://localhost:${port}/v1`
  assert.equal(await js('return document.querySelector("[data-testid=base-url]").value'), baseUrl)
  await userClick('[data-testid=copy-base-url]')
  await waitFor('the base URL on the clipboard', () => clipboard() === baseUrl)

  // No key yet: the server takes requests without one.
  assert.equal(await exists('[data-testid=api-key]'), false)
  assert.equal(await status('/status'), 200)

  await userClick('[data-testid=generate-api-key]')
  await waitFor('the new key', () => exists('[data-testid=api-key]'))
  const key = await js('return document.querySelector("[data-testid=api-key]").value')
  assert.match(key, /^ostrel-[A-Za-z0-9_-]{43}$/)
  await js('document.querySelector("[data-testid=connect-programs]").scrollIntoView()')
  captureWindow(app.windowId, screenshotPath('connect-programs-key'))

  // The running server demands it from the next request on, on the copied URL too.
  assert.equal(await status('/status'), 401)
  assert.equal(await status('/status', { Authorization: 'Bearer wrong' }), 401)
  assert.equal(await status('/status', { Authorization: `Bearer ${key}` }), 200)
  const refused = await fetch(`${clipboard()}/models`)
  assert.equal(refused.status, 401)
  assert.equal((await refused.json()).error.code, 'invalid_api_key')
  assert.notEqual((await fetch(`${baseUrl}/models`, { headers: { Authorization: `Bearer ${key}` } })).status, 401)

  // Masked once hidden; cleared, the server is open again.
  await userClick('[data-testid=reveal-api-key]')
  assert.equal(await js('return document.querySelector("[data-testid=api-key]").type'), 'password')
  await userClick('[data-testid=clear-api-key]')
  await waitFor('the key to go', async () => !(await exists('[data-testid=api-key]')))
  assert.equal(await status('/status'), 200)
})
