// ostrel-server started the way a user starts it, over a data home prepared
// with the stand-in speech model, on a free loopback port.
//
//   const server = await startServer({ name: 'openai' })
//   fetch(`${server.url}/v1/models`)
//   await server.stop()
import { spawn } from 'node:child_process'
import { createWriteStream, mkdirSync, readFileSync, rmSync } from 'node:fs'
import { join } from 'node:path'

import { ROOT, freePort } from './app.mjs'
import { prepareSpeechDataHome, SPEECH_ENV } from './speech_env.mjs'

export const SERVER_BINARY = process.env.OSTREL_SERVER_BIN ?? join(ROOT, 'build/ostrel-server')
const LOGS = join(ROOT, 'build/e2e-logs')

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

// Resolves once /status reports the speech engine ready; `env` is added to the
// server's environment.
export async function startServer({ name = 'server', env = {}, binary = SERVER_BINARY, readyWithinMs = 120000 } = {}) {
  const dataHome = prepareSpeechDataHome()
  const port = await freePort()
  mkdirSync(LOGS, { recursive: true })
  const logPath = join(LOGS, `${name}.log`)
  const logFile = createWriteStream(logPath)
  const child = spawn(binary, ['--port', String(port)], {
    cwd: ROOT,
    env: { ...process.env, ...SPEECH_ENV, XDG_DATA_HOME: dataHome, OSTREL_DEV_TREE: '1', ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  })
  child.stdout.pipe(logFile, { end: false })
  child.stderr.pipe(logFile, { end: false })
  let exited = null
  const exit = new Promise((resolve) => child.once('exit', (code, signal) => resolve((exited = code ?? signal))))

  const url = `http://127.0.0.1:${port}`
  const server = {
    port,
    url,
    baseURL: `${url}/v1`,
    dataHome,
    log: () => readFileSync(logPath, 'utf8'),
    async stop() {
      if (exited === null) {
        child.kill('SIGTERM')
        const killer = setTimeout(() => child.kill('SIGKILL'), 10000)
        await exit
        clearTimeout(killer)
      }
      logFile.end()
      rmSync(dataHome, { recursive: true, force: true })
    },
  }

  const deadline = Date.now() + readyWithinMs
  while (Date.now() < deadline) {
    if (exited !== null) {
      await server.stop()
      throw new Error(`ostrel-server exited (${exited}) before it was ready; log in ${logPath}`)
    }
    try {
      const status = await (await fetch(`${url}/status`)).json()
      if (status.tts_initialized) return server
      if (status.tts_error) {
        await server.stop()
        throw new Error(`the speech engine failed to start: ${status.tts_error}`)
      }
    } catch (error) {
      if (!(error instanceof TypeError)) throw error // not yet listening
    }
    await sleep(100)
  }
  await server.stop()
  throw new Error(`ostrel-server not ready within ${readyWithinMs} ms; log in ${logPath}`)
}
