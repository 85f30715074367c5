// Starts the real build/ostrel under WebKitWebDriver with its own data,
// cache and runtime directories, and ends it again.
//
//   const app = await launchApp({ name: 'my-test' })
//   await app.session.evaluate('return await (await fetch(...)).json()')
//   await app.stop()
//
// Options:
//   name      used for the log kept under build/e2e-logs/<name>.log
//   dataHome  a prepared XDG_DATA_HOME to copy (its com.ostrel.tts folder
//             holds settings.json, tts/ and so on); default: empty
//   env       extra environment variables for the application (by default
//             OSTREL_PYTHON_BIN=/bin/false keeps Python out of the test)
import { spawn } from 'node:child_process'
import { cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, chmodSync, copyFileSync } from 'node:fs'
import { createServer } from 'node:net'
import { tmpdir } from 'node:os'
import { join, resolve, dirname } from 'node:path'
import { fileURLToPath } from 'node:url'

import { Session, request, waitFor } from './webdriver.mjs'
import { findMainWindow, windowProperties } from './x11.mjs'

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../../..')
export const BINARY = process.env.OSTREL_BIN ?? join(ROOT, 'build/ostrel')
export const SCREENSHOTS = join(ROOT, 'build/e2e-screenshots')
const LOGS = join(ROOT, 'build/e2e-logs')

export function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer()
    server.once('error', reject)
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolvePort(port))
    })
  })
}

// Alive and not a zombie.
export function isRunning(pid) {
  try {
    return !/^State:\s+Z/m.test(readFileSync(`/proc/${pid}/status`, 'utf8'))
  } catch {
    return false
  }
}

export function screenshotPath(name) {
  mkdirSync(SCREENSHOTS, { recursive: true })
  return join(SCREENSHOTS, `${name}.png`)
}

export async function launchApp({ name = 'app', dataHome, env = {} } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'ostrel-e2e-'))
  const dirs = {
    data: join(dir, 'data'),
    cache: join(dir, 'cache'),
    runtime: join(dir, 'runtime'),
  }
  if (dataHome) cpSync(dataHome, dirs.data, { recursive: true })
  for (const path of Object.values(dirs)) mkdirSync(path, { recursive: true })
  chmodSync(dirs.runtime, 0o700)
  const appEnv = {
    ...process.env,
    XDG_DATA_HOME: dirs.data,
    XDG_CACHE_HOME: dirs.cache,
    XDG_RUNTIME_DIR: dirs.runtime,
    // An interpreter that fails its version check: the Python environment
    // stays untouched and speech initialisation fails at once. A test that
    // wants a real one passes its own OSTREL_PYTHON_BIN.
    OSTREL_PYTHON_BIN: '/bin/false',
    ...env,
  }
  const logPath = join(dir, 'app.log')
  const port = await freePort()
  const { openSync } = await import('node:fs')
  const log = openSync(logPath, 'a')
  // The driver starts the application with its own environment, so each
  // application gets a driver of its own.
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: appEnv,
    stdio: ['ignore', log, log],
  })
  const baseUrl = `http://127.0.0.1:${port}`
  const app = {
    name,
    dir,
    dirs,
    env: appEnv,
    logPath,
    appDataDir: join(dirs.data, 'com.ostrel.tts'),
    session: null,
    windowId: null,
    pid: null,
    log: () => readFileSync(logPath, 'utf8'),
    async stop() {
      try {
        if (app.session) await app.session.delete().catch(() => {})
      } finally {
        driver.kill('SIGTERM')
        await new Promise((done) => (driver.exitCode !== null ? done() : driver.once('exit', done)))
        // The application quits when its session ends; make sure it did.
        if (app.pid && !(await waitFor('the application to exit', () => !isRunning(app.pid), 10_000).catch(() => false))) {
          try {
            process.kill(app.pid, 'SIGKILL')
          } catch {}
        }
        mkdirSync(LOGS, { recursive: true })
        try {
          copyFileSync(logPath, join(LOGS, `${name}.log`))
        } catch {}
        rmSync(dir, { recursive: true, force: true })
      }
    },
  }
  try {
    await waitFor('WebKitWebDriver', async () => (await request(baseUrl, 'GET', '/status', undefined, 2_000)).ready, 15_000)
    app.session = await Session.create(baseUrl, BINARY)
    app.windowId = await waitFor('the main window', () => findMainWindow(), 20_000)
    app.pid = Number(windowProperties(app.windowId).match(/_NET_WM_PID\(CARDINAL\) = (\d+)/)?.[1]) || null
    await waitFor('the page', () => app.session.execute('return document.readyState === "complete" && !!window.__ostrelDispatch'), 20_000)
  } catch (error) {
    await app.stop()
    throw new Error(`${error.message}\n--- application log ---\n${(() => { try { return readFileSync(join(LOGS, `${name}.log`), 'utf8') } catch { return '' } })()}`)
  }
  return app
}

// Runs a second `build/ostrel` in the same environment; resolves with its exit code.
export function launchSecondInstance(app, timeoutMs = 15_000) {
  return new Promise((resolveExit, reject) => {
    const { WEBKIT_INSPECTOR_SERVER, ...env } = app.env
    const child = spawn(BINARY, [], { env, stdio: ['ignore', 'pipe', 'pipe'] })
    let output = ''
    child.stdout.on('data', (chunk) => (output += chunk))
    child.stderr.on('data', (chunk) => (output += chunk))
    const timer = setTimeout(() => {
      child.kill('SIGKILL')
      reject(new Error(`the second launch did not exit within ${timeoutMs} ms: ${output}`))
    }, timeoutMs)
    child.once('exit', (code) => {
      clearTimeout(timer)
      resolveExit({ code, output })
    })
  })
}

// Calls a command the way the UI's transport does; resolves with
// {status, type, json|bytes|text}.
export const invokeScript = `
  const [command, commandArgs] = arguments_
  const response = await fetch('ostrel-ipc://localhost/' + encodeURIComponent(command), {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(commandArgs ?? {}) })
  const type = response.headers.get('Content-Type') ?? ''
  if (type.startsWith('application/octet-stream')) {
    const bytes = new Uint8Array(await response.arrayBuffer())
    return { status: response.status, type, length: bytes.length, bytes: Array.from(bytes.slice(0, 64)) }
  }
  if (type.startsWith('application/json')) return { status: response.status, type, json: await response.json() }
  return { status: response.status, type, text: await response.text() }
`

export async function invoke(app, command, args = {}) {
  const result = await app.session.evaluate(`const arguments_ = args; ${invokeScript}`, [command, args])
  if (result.error) throw new Error(result.error)
  return result.value
}
