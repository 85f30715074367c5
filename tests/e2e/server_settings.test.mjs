// The Settings page tells the truth about the running services: a new server
// port reaches the running server and the base URL names where it really
// listens; neither card lets the HTTP server and the Wyoming service share a
// port; a Wyoming service that cannot bind says why; and the Connect card says
// who can reach the server and lets the user keep it to this machine.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:net'
import { join } from 'node:path'

import { freePort, invoke, launchApp, screenshotPath } from './lib/app.mjs'
import { prepareSpeechDataHome, SPEECH_ENV } from './lib/speech_env.mjs'
import { waitFor } from './lib/webdriver.mjs'
import { captureWindow } from './lib/x11.mjs'

// A data home with the stand-in speech engine and the given store.
function dataHomeWith(t, store) {
  const dataHome = prepareSpeechDataHome()
  t.after(() => rmSync(dataHome, { recursive: true, force: true }))
  const data = join(dataHome, 'com.ostrel.tts')
  mkdirSync(data, { recursive: true })
  writeFileSync(join(data, 'settings.json'), JSON.stringify(store))
  return dataHome
}

async function openSettings(t, name, store) {
  const app = await launchApp({ name, dataHome: dataHomeWith(t, store), env: SPEECH_ENV })
  t.after(() => app.stop())
  const js = (script, args = []) => app.session.execute(script, args)
  const element = async (css) => Object.values(await app.session.call('POST', '/element', { using: 'css selector', value: css }))[0]
  const ui = {
    app,
    js,
    text: (css) => js('return document.querySelector(arguments[0])?.textContent.trim() ?? null', [css]),
    value: (css) => js('return document.querySelector(arguments[0]).value', [css]),
    toasts: () => js('return [...document.querySelectorAll("[data-sonner-toast]")].map((t) => t.textContent.trim())'),
    async click(css) {
      await app.session.call('POST', `/element/${await element(css)}/click`, {})
    },
    async type(css, text) {
      const id = await element(css)
      await app.session.call('POST', `/element/${id}/clear`, {})
      await app.session.call('POST', `/element/${id}/value`, { text })
    },
  }
  await waitFor('the main layout', () => js('const e = document.querySelector("[data-testid=main-layout]"); return !!e && getComputedStyle(e).visibility === "visible"'), 60_000)
  await ui.click('nav a[href="/settings"]')
  await waitFor('the settings page', () => js('return !!document.querySelector("[data-testid=connect-programs]")'))
  return ui
}

const answers = async (port) => (await fetch(`http://127.0.0.1:${port}/status`).catch(() => null))?.status === 200

// The local address of the TCP socket listening on `port`, from the kernel's table.
function listeningAddress(port) {
  const hex = port.toString(16).toUpperCase().padStart(4, '0')
  for (const line of readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1)) {
    const [, local, , state] = line.trim().split(/\s+/)
    if (state === '0A' && local?.endsWith(`:${hex}`)) {
      const ip = local.slice(0, 8).match(/../g).reverse().map((b) => parseInt(b, 16)).join('.')
      return ip
    }
  }
  return null
}

test('a new port moves the running server, and neither card takes the other service\'s port', async (t) => {
  const [oldPort, newPort, wyomingPort] = [await freePort(), await freePort(), await freePort()]
  const ui = await openSettings(t, 'server-settings-port', {
    app_settings: { default_voice: '', default_speed: 1, port: oldPort },
    wyoming: { enabled: false, port: wyomingPort, network: false },
  })
  // The speed is how fast the voice speaks, not a playback rate.
  assert.match(await ui.text('#default-speed ~ p'), /How fast the voice speaks/)

  assert.equal((await invoke(ui.app, 'start_server')).status, 200)
  await waitFor('the server on its port', () => answers(oldPort), 60_000)
  await waitFor('the running state', () => ui.js('return document.querySelector("[data-testid=server-status]").dataset.status === "Running"'))

  // The Wyoming port, in the server card: refused under the field and by the core.
  await ui.type('[data-testid=port-input]', String(wyomingPort))
  await ui.click('[data-testid=save-defaults]')
  await waitFor('the field message', async () => /Home Assistant \(Wyoming\) port/.test((await ui.text('[data-testid=port-error]')) ?? ''))
  const settings = { default_voice: '', default_speed: 1, port: wyomingPort, delete_files_on_remove: true }
  const refused = await invoke(ui.app, 'set_settings', { settings })
  assert.notEqual(refused.status, 200)
  assert.match(JSON.stringify(refused), /Home Assistant \(Wyoming\) port/)

  // The server's port, in the Wyoming card: the same, the other way round.
  await ui.type('#wyoming-port', String(oldPort))
  await waitFor('the Wyoming field message', async () => /server's port/.test((await ui.text('#wyoming-port-error')) ?? ''))
  const clash = await invoke(ui.app, 'set_wyoming_settings', { settings: { enabled: true, port: oldPort, network: false } })
  assert.notEqual(clash.status, 200)
  assert.match(JSON.stringify(clash), /server's port/)

  // A free port: saved, and the running server moves there.
  await ui.type('[data-testid=port-input]', String(newPort))
  await ui.click('[data-testid=save-defaults]')
  await waitFor('the saved toast', async () => (await ui.toasts()).some((toast) => toast.includes('Settings saved')))
  captureWindow(ui.app.windowId, screenshotPath('port-change-saved'))
  await waitFor('the restart toast', async () => (await ui.toasts()).some((toast) => toast.includes('Restarting the server')))
  await waitFor('the server on the new port', () => answers(newPort), 60_000)
  assert.equal(await answers(oldPort), false, 'the old port is let go')
  await waitFor('the base URL of the running server', async () => (await ui.value('[data-testid=base-url]')) === `http://localhost:${newPort}/v1`)
  await ui.js('document.querySelector("[data-testid=connect-programs]").scrollIntoView()')
  captureWindow(ui.app.windowId, screenshotPath('port-change-after'))
})

test('a Wyoming port that cannot be bound is shown with its reason, and the server can keep to this machine', async (t) => {
  const [httpPort, taken] = [await freePort(), await freePort()]
  const other = createServer().listen(taken, '127.0.0.1')
  t.after(() => other.close())
  const ui = await openSettings(t, 'server-settings-reach', {
    app_settings: { default_voice: '', default_speed: 1, port: httpPort },
  })
  assert.equal((await invoke(ui.app, 'start_server')).status, 200)
  await waitFor('the server', () => answers(httpPort), 60_000)

  // Every interface by default, and the card says so.
  assert.equal(listeningAddress(httpPort), '0.0.0.0')
  await waitFor('the reach line', async () => /Other devices on your network can reach/.test((await ui.text('[data-testid=server-reach]')) ?? ''))

  // Switched on, on a port another program holds: the card and a toast say why.
  await ui.click('#wyoming-enabled')
  await ui.type('#wyoming-port', String(taken))
  await ui.click('[data-testid=save-wyoming]')
  const reason = `Port ${taken} is already in use`
  await waitFor('the reason in the card', async () => ((await ui.text('[data-testid=wyoming-status]')) ?? '').includes(reason))
  await waitFor('the error toast', async () => (await ui.toasts()).some((toast) => toast.includes('did not start') && toast.includes(reason)))
  assert.ok(!(await ui.toasts()).some((toast) => toast.includes('have been saved')))
  captureWindow(ui.app.windowId, screenshotPath('wyoming-bind-failure'))

  // This machine only: stored at once, used by the next start.
  await ui.js('document.querySelector("[data-testid=connect-programs]").scrollIntoView()')
  await ui.click('[data-testid=server-network]')
  await waitFor('the stored choice', () => JSON.parse(readFileSync(join(ui.app.appDataDir, 'settings.json'), 'utf8')).desktop_server?.network === false)
  assert.equal(listeningAddress(httpPort), '0.0.0.0', 'the running server is left as it is')
  assert.equal((await invoke(ui.app, 'restart_server')).status, 200)
  await waitFor('the server on loopback', () => listeningAddress(httpPort) === '127.0.0.1', 60_000)
  await waitFor('the reach line', async () => /Only programs on this machine/.test((await ui.text('[data-testid=server-reach]')) ?? ''))
  captureWindow(ui.app.windowId, screenshotPath('server-this-machine-only'))
})
