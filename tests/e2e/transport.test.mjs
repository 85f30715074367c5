// Commands from the page and events from the core, over the real transport.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { createHash, randomBytes } from 'node:crypto'
import { mkdirSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:net'
import { join } from 'node:path'

import { invoke, launchApp } from './lib/app.mjs'
import { waitFor } from './lib/webdriver.mjs'

function freePort() {
  return new Promise((resolve) => {
    const server = createServer().listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolve(port))
    })
  })
}

// Records every event the page's dispatcher receives, still passing each on.
const recordEvents = `
  const original = window.__ostrelDispatch
  window.__e2eEvents = []
  window.__ostrelDispatch = (name, payload) => { window.__e2eEvents.push({ name, payload }); original(name, payload) }
`

test('commands answer with their JSON result or reject with the error text', async (t) => {
  const app = await launchApp({ name: 'transport-commands' })
  t.after(() => app.stop())

  const settings = await invoke(app, 'get_settings')
  assert.equal(settings.status, 200)
  assert.match(settings.type, /^application\/json/)
  assert.deepEqual(settings.json, { default_voice: '', default_speed: 1, port: 3000, delete_files_on_remove: true })

  const cases = [
    ['no_such_command', {}, /^command no_such_command not found$/],
    ['set_settings', {}, /settings/],
    ['plugin:opener|open_path', {}, /path/],
    ['plugin:opener|open_path', { path: '/tmp\u0000/elsewhere' }, /`path`.*contains a NUL character$/],
  ]
  for (const [command, args, error] of cases) {
    const answer = await invoke(app, command, args)
    assert.equal(answer.status, 400, command)
    assert.match(answer.text, error, command)
  }

  // Not JSON, and not a POST: refused before any command runs.
  const raw = await app.session.evaluate(`
    const post = await fetch('ostrel-ipc://localhost/get_settings', { method: 'POST', body: '{nope' })
    const get = await fetch('ostrel-ipc://localhost/get_settings')
    return [post.status, await post.text(), get.status]`)
  assert.deepEqual(raw.value, [400, 'invalid JSON arguments for command get_settings', 405])

  // Past the payload caps: refused before parsing (copying a value this deep
  // would overflow the stack of the window's process).
  const capped = await app.session.evaluate(`
    const deep = '{"settings":' + '['.repeat(1000000) + ']'.repeat(1000000) + '}'
    const huge = JSON.stringify({ settings: 'x'.repeat(17 * 1024 * 1024) })
    const answers = []
    for (const body of [deep, huge]) {
      const response = await fetch('ostrel-ipc://localhost/set_settings', { method: 'POST', body })
      answers.push([response.status, await response.text()])
    }
    return answers`)
  assert.deepEqual(capped.value, [
    [400, 'invalid JSON arguments for command set_settings: nested deeper than 64 levels'],
    [400, 'invalid JSON arguments for command set_settings: larger than 16777216 bytes'],
  ])
  const after = await invoke(app, 'get_settings')
  assert.equal(after.status, 200)
})

test('a byte result arrives in the page as the same octets', async (t) => {
  const app = await launchApp({ name: 'transport-bytes' })
  t.after(() => app.stop())
  const tts = join(app.appDataDir, 'tts')
  mkdirSync(tts, { recursive: true })
  const content = Buffer.concat([Buffer.from('RIFF\0\0\0\0WAVE'), randomBytes(300_000), Buffer.from([0, 255, 10, 13])])
  const file = join(tts, 'clip.wav')
  writeFileSync(file, content)

  const result = await app.session.evaluate(`
    const response = await fetch('ostrel-ipc://localhost/read_tts_file', { method: 'POST', body: JSON.stringify({ filePath: args[0] }) })
    const bytes = new Uint8Array(await response.arrayBuffer())
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes))
    return { type: response.headers.get('Content-Type'), length: bytes.length,
             sha256: Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('') }`, [file])
  assert.equal(result.error, undefined)
  assert.deepEqual(result.value, {
    type: 'application/octet-stream',
    length: content.length,
    sha256: createHash('sha256').update(content).digest('hex'),
  })
})

test('events from the main thread and from other threads reach the page', async (t) => {
  const app = await launchApp({ name: 'transport-events' })
  t.after(() => app.stop())
  await app.session.execute(recordEvents)
  const port = await freePort()

  // set_settings runs on the main thread and emits "state-changed".
  const settings = { default_voice: '', default_speed: 1.5, port, delete_files_on_remove: false }
  assert.equal((await invoke(app, 'set_settings', { settings })).status, 200)
  const events = () => app.session.execute('return window.__e2eEvents')
  await waitFor('state-changed with the new settings', async () =>
    (await events()).some((e) => e.name === 'state-changed' && e.payload.settings?.port === port))

  // The server reports its status from its own thread, and a notification
  // goes to the session's notification daemon.
  assert.equal((await invoke(app, 'start_server')).status, 200)
  await waitFor('the Running status', async () =>
    (await events()).some((e) => e.name === 'state-changed' && e.payload.server_status === 'Running'))
  await waitFor('the notification', () => app.log().includes(`Notification sent: Server started on port ${port}`))
  assert.equal((await invoke(app, 'stop_server')).status, 200)
  await waitFor('the Stopped status', async () =>
    (await events()).some((e) => e.name === 'state-changed' && e.payload.server_status === 'Stopped'))
  const names = new Set((await events()).map((e) => e.name))
  assert.ok(names.has('log-entry'), [...names].join(', '))
})

test('a stream of events from the server arrives complete and in order, the last without a later one behind it', async (t) => {
  const app = await launchApp({ name: 'transport-event-stream' })
  t.after(() => app.stop())
  const port = await freePort()
  const settings = (await invoke(app, 'get_settings')).json
  assert.equal((await invoke(app, 'set_settings', { settings: { ...settings, port } })).status, 200)
  assert.equal((await invoke(app, 'start_server')).status, 200)
  await waitFor('the server', async () => (await fetch(`http://127.0.0.1:${port}/status`).catch(() => null))?.ok === true, 60_000)
  await app.session.execute(recordEvents)

  // Back to back, far more often than the shell hands events to the page: the
  // entries are joined into few deliveries, and the last one still comes.
  const count = 150
  for (let i = 0; i < count; i++) await (await fetch(`http://127.0.0.1:${port}/missing-${i}`)).arrayBuffer()
  const messages = async () => (await app.session.execute('return window.__e2eEvents'))
    .filter((e) => e.name === 'log-entry' && e.payload.message.startsWith('GET /missing-'))
    .map((e) => e.payload.message)
  await waitFor('the last entry', async () => (await messages()).at(-1) === `GET /missing-${count - 1} → 404`, 30_000)
  const expected = []
  for (let i = 0; i < count; i++) expected.push(`GET /missing-${i}`, `GET /missing-${i} → 404`)
  assert.deepEqual(await messages(), expected)
})
