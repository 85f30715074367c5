// Accessibility in the real window: axe-core (ui/node_modules) audits every page,
// dialog and menu in both colour schemes and must find nothing serious or critical;
// the audio player is worked from the keyboard alone, and focus is drawn.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'

import { launchApp, screenshotPath } from './lib/app.mjs'
import { audit } from './lib/axe.mjs'
import { wav, writeLog } from './lib/clips.mjs'
import { prepareSpeechDataHome, SPEECH_ENV } from './lib/speech_env.mjs'
import { waitFor } from './lib/webdriver.mjs'
import { captureWindow } from './lib/x11.mjs'

test('the window after a failed start, with its banner, has no serious or critical findings in either scheme', async (t) => {
  const app = await launchApp({ name: 'a11y-failure' })
  t.after(() => app.stop())
  await waitFor('the banner', () => app.session.execute('return !!document.querySelector("[data-testid=engine-banner]")'), 30_000)
  for (const scheme of ['dark', 'light']) {
    await app.session.execute('localStorage.setItem("ostrel-color-scheme", arguments[0])', [scheme])
    await app.session.navigate('ostrel://localhost/')
    await waitFor('the banner', () => app.session.execute('return !!document.querySelector("[data-testid=engine-banner]")'), 30_000)
    assert.deepEqual(await audit(app), [], `window after a failed start, ${scheme}`)
  }
})

describe('the main window', () => {
  let dataHome
  let app

  before(async () => {
    dataHome = prepareSpeechDataHome()
    const tts = join(dataHome, 'com.ostrel.tts', 'tts')
    mkdirSync(tts, { recursive: true })
    for (let i = 0; i < 3; i++) {
      const name = `0000000${i}-0000-4000-8000-000000000000`
      writeFileSync(join(tts, `${name}.wav`), wav(2))
      writeFileSync(join(tts, `${name}.json`), JSON.stringify({ text: `Clip number ${i}.`, voice: 'af_heart', speed: 1, created_at: Math.floor(Date.now() / 1000) - i * 60 }))
    }
    // A log longer than the Logs page shows at once, so that its table scrolls.
    writeLog(join(dataHome, 'com.ostrel.tts'), Array.from({ length: 80 }, (_, i) => ({ message: `Entry ${i} of a long log` })))
    app = await launchApp({ name: 'a11y', dataHome, env: SPEECH_ENV })
    await waitFor('the main layout', () => js('const e = document.querySelector("[data-testid=main-layout]"); return !!e && getComputedStyle(e).visibility === "visible"'), 60_000)
  })

  after(async () => {
    await app?.stop()
    if (dataHome) rmSync(dataHome, { recursive: true, force: true })
  })

  const js = (script, args = []) => app.session.execute(script, args)
  const settle = (ms = 300) => new Promise((done) => setTimeout(done, ms))
  const exists = (css) => js('return !!document.querySelector(arguments[0])', [css])
  const clickEl = (css) => js('document.querySelector(arguments[0]).click()', [css])
  async function elementId(css) {
    return Object.values(await app.session.call('POST', '/element', { using: 'css selector', value: css }))[0]
  }
  async function userClick(css) {
    await app.session.call('POST', `/element/${await elementId(css)}/click`, {})
  }
  async function goTo(path) {
    await userClick(`nav a[href="${path}"]`)
    await waitFor(`the page at ${path}`, async () => (await js('return location.pathname')) === path)
    await settle()
  }
  async function setScheme(scheme) {
    const dark = () => js('return document.documentElement.classList.contains("dark")')
    if ((await dark()) !== (scheme === 'dark')) await clickEl('[data-testid=main-layout] button[aria-label="Toggle theme"]')
    await waitFor(`the ${scheme} scheme`, async () => (await dark()) === (scheme === 'dark'))
  }
  const pressEscape = () => app.session.keys([{ type: 'keyDown', value: '\uE00C' }, { type: 'keyUp', value: '\uE00C' }])
  async function openConfirm(trigger) {
    await userClick(trigger)
    await waitFor('the confirmation', () => exists('[role=alertdialog]'))
    await settle()
  }
  // Escape closes it and gives focus back to the button that opened it (the window
  // behind a dialog is inert while the dialog is open).
  const confirmDialog = (trigger) => [
    () => openConfirm(trigger),
    async () => {
      await pressEscape()
      await waitFor('the confirmation to close', async () => !(await exists('[role=alertdialog]')))
      await waitFor('the focus back on the trigger', () => js('return document.activeElement === document.querySelector(arguments[0])', [trigger]))
    },
  ]

  // Each view: how to get there and how to leave it again.
  const views = [
    ['Generate, empty', async () => goTo('/'), null],
    ['Generate with results', async () => {
      const tts = join(app.appDataDir, 'tts')
      const files = readdirSync(tts).filter((f) => f.endsWith('.wav'))
      const generations = files.map((f, i) => ({ id: `r${i}`, voice: 'af_heart', text: `Result ${i}`, speed: 1, timestamp: new Date().toISOString(), loading: false, filePath: join(tts, f) }))
      await goTo('/about')
      await js('localStorage.setItem("ostrel-generate-state", arguments[0])', [JSON.stringify({ inputText: '', layoutMode: 'sidebar', generations })])
      await goTo('/')
      await waitFor('the players', async () => (await js('return document.querySelectorAll("[data-testid=result-card] audio[src]").length')) === files.length)
    }, null],
    ['Generate, Clear All confirmation', ...confirmDialog('[data-testid=clear-all]')],
    ['Generate, chat layout', async () => {
      await clickEl('[data-testid=layout-switch]')
      await waitFor('the chat layout', () => exists('[data-testid=chat-composer]'))
    }, async () => clickEl('[data-testid=layout-switch]')],
    ['Generate, voice list open', async () => {
      await userClick('#generate-voice')
      await waitFor('the voice list', () => exists('[role=listbox]'))
      await settle()
    }, async () => {
      await pressEscape()
      await waitFor('the list to close', async () => !(await exists('[role=listbox]')))
      await waitFor('the focus back on the drop-down', () => js('return document.activeElement?.id === "generate-voice"'))
    }],
    ['History', async () => {
      await goTo('/history')
      await waitFor('the tiles', () => exists('[data-testid=history-tile]'))
    }, null],
    ['History, details panel', async () => {
      await userClick('[data-testid=history-tile]')
      await waitFor('the panel', () => exists('[data-testid=details-panel] audio[src]'))
    }, null],
    ['History, delete confirmation', ...confirmDialog('[data-testid=delete-file]')],
    ['Logs', async () => {
      await goTo('/logs')
      await waitFor('the log to scroll', () => js('const s = document.querySelector("[data-testid=log-scroll]"); return s.scrollHeight > s.clientHeight'))
    }, null],
    ['Logs, clear confirmation', ...confirmDialog('button[aria-label="Clear"]')],
    ['Settings', async () => goTo('/settings'), null],
    ['Settings, invalid port', async () => {
      await js(`const f = document.querySelector('#server-port'); f.value = '99999'; f.dispatchEvent(new Event('input', { bubbles: true }))`)
      await waitFor('the port error', () => exists('[data-testid=port-error]'))
    }, null],
    ['Settings, API key shown', async () => {
      await userClick('[data-testid=generate-api-key]')
      await waitFor('the key', () => exists('[data-testid=api-key]'))
      // A toast still fading in is drawn at part opacity, which lowers its contrast.
      await waitFor('the toast fully shown', () => js('return [...document.querySelectorAll("[data-sonner-toast]")].every((t) => getComputedStyle(t).opacity === "1")'))
    }, async () => {
      await userClick('[data-testid=clear-api-key]')
      await waitFor('the key to go', async () => !(await exists('[data-testid=api-key]')))
    }],
    ['Settings, Pronunciation', async () => {
      await goTo('/settings')
      await userClick('[data-testid=open-pronunciation]')
      await waitFor('the dictionary', () => exists('[data-testid=pronunciation-table] [data-testid=no-entries]'))
    }, null],
    ['Settings, Pronunciation entry editor', async () => {
      await userClick('[data-testid=add-entry]')
      await waitFor('the editor', () => exists('[data-testid=pronunciation-editor]'))
      await settle()
    }, async () => {
      await pressEscape()
      await waitFor('the editor to close', async () => !(await exists('[data-testid=pronunciation-editor]')))
    }],
    ['About', async () => goTo('/about'), null],
    ['Not found', async () => {
      await app.session.navigate('ostrel://localhost/no-such-page')
      await waitFor('the not-found page', async () => (await js('return document.querySelector("main h1")?.textContent.trim()')) === 'Page not found', 60_000)
    }, async () => {
      await app.session.navigate('ostrel://localhost/')
      await waitFor('the main layout', () => js('const e = document.querySelector("[data-testid=main-layout]"); return !!e && getComputedStyle(e).visibility === "visible"'), 60_000)
    }],
  ]

  for (const scheme of ['dark', 'light']) {
    test(`every page, dialog and menu in the ${scheme} scheme has no serious or critical findings`, async () => {
      await setScheme(scheme)
      const found = {}
      for (const [name, enter, leave] of views) {
        await enter()
        const violations = await audit(app)
        if (violations.length) found[name] = violations
        captureWindow(app.windowId, screenshotPath(`a11y-${scheme}-${name.replace(/\W+/g, '-').toLowerCase()}`))
        if (leave) await leave()
      }
      assert.deepEqual(found, {})
    })
  }

  test('the player is worked from the keyboard alone, with focus drawn', async () => {
    await setScheme('dark')
    await goTo('/history')
    await userClick('[data-testid=history-tile]')
    await waitFor('the player', () => exists('[data-testid=details-panel] audio[src]'))
    const panel = '[data-testid=details-panel] [data-testid=audio-player]'
    const focused = () => js('return document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.getAttribute("role") ?? null')
    const tab = () => app.session.keys([{ type: 'keyDown', value: '\uE004' }, { type: 'keyUp', value: '\uE004' }])
    const press = (key) => app.session.keys([{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }])

    // From the panel's close button, Tab reaches Play, then on through the player's controls.
    await js('document.querySelector("[data-testid=details-panel] button[aria-label=Close]").focus()')
    const order = []
    for (let i = 0; i < 8 && !order.includes('Seek'); i++) {
      await tab()
      const inPlayer = await js('return !!document.activeElement?.closest(arguments[0])', [panel])
      if (inPlayer) order.push(await focused())
    }
    assert.deepEqual(order.slice(0, 1), ['Play'])
    assert.ok(order.includes('Seek'), `the seek slider is reachable (${order.join(', ')})`)

    // Focus is drawn: a ring (box shadow) or an outline on the focused control.
    await js('document.querySelector(arguments[0] + " button[aria-label=Play]").focus()', [panel])
    await press(' ') // keyboard focus: :focus-visible applies after a key
    await waitFor('playback', () => js('return !document.querySelector(arguments[0] + " audio").paused', [panel]))
    const ring = await js('const s = getComputedStyle(document.activeElement); return s.boxShadow !== "none" || (s.outlineStyle !== "none" && s.outlineWidth !== "0px")')
    assert.ok(ring, 'the focused button shows a focus ring')
    captureWindow(app.windowId, screenshotPath('a11y-player-focus'))
    await press('\uE007')
    await waitFor('a pause on Enter', () => js('return document.querySelector(arguments[0] + " audio").paused', [panel]))

    // The seek slider moves with the arrow keys.
    await js('document.querySelector(arguments[0] + " [role=slider][aria-label=Seek]").focus()', [panel])
    const before = await js('return document.querySelector(arguments[0] + " audio").currentTime', [panel])
    await press('\uE014') // ArrowRight
    await waitFor('the position to move', async () => (await js('return document.querySelector(arguments[0] + " audio").currentTime', [panel])) > before)
  })
})
