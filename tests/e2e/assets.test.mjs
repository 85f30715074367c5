// The embedded UI files on the page's own scheme.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'

import { ROOT, launchApp, screenshotPath } from './lib/app.mjs'
import { waitFor } from './lib/webdriver.mjs'
import { captureWindow } from './lib/x11.mjs'

test('embedded files are served with their content types; unknown paths get index.html', async (t) => {
  const app = await launchApp({ name: 'assets-types' })
  t.after(() => app.stop())
  const index = readFileSync(join(ROOT, 'ui/dist/index.html'), 'utf8')
  const referenced = [...index.matchAll(/(?:src|href)="(\/[^"]+)"/g)].map((m) => m[1])
  assert.ok(referenced.some((path) => path.endsWith('.js')), index)

  const paths = ['/', '/index.html', '/history', '/no/such/file.js', ...referenced]
  const answers = await app.session.evaluate(`
    const out = {}
    for (const path of args[0]) {
      const response = await fetch(path)
      out[path] = { status: response.status, type: response.headers.get('Content-Type'), body: await response.text() }
    }
    return out`, [paths])
  assert.equal(answers.error, undefined)
  const served = answers.value
  for (const path of ['/', '/index.html', '/history', '/no/such/file.js']) {
    assert.equal(served[path].status, 200, path)
    assert.equal(served[path].type, 'text/html', path)
    assert.equal(served[path].body, index, path)
  }
  const expected = { js: 'text/javascript', css: 'text/css', svg: 'image/svg+xml', png: 'image/png' }
  for (const path of referenced) {
    const type = expected[path.split('.').pop()]
    if (!type) continue
    assert.equal(served[path].type, type, path)
    const file = readFileSync(join(ROOT, 'ui/dist', path), 'utf8')
    assert.equal(served[path].body, file, path)
  }
})

test('a deep route reloads to the UI, and the view never leaves the embedded UI', async (t) => {
  const app = await launchApp({ name: 'assets-deep-route' })
  t.after(() => app.stop())

  await app.session.navigate('ostrel://localhost/history')
  await waitFor('the UI on /history', () => app.session.execute(
    'return location.pathname === "/history" && !!window.__ostrelDispatch && document.querySelector("#app")?.childElementCount > 0'))
  await new Promise((done) => setTimeout(done, 1500))
  captureWindow(app.windowId, screenshotPath('deep-route-history'))

  // Scripted navigation to the web is dropped.
  await app.session.execute('location.href = "http://127.0.0.1:9/elsewhere"')
  await new Promise((done) => setTimeout(done, 1000))
  assert.equal(await app.session.url(), 'ostrel://localhost/history')
})
