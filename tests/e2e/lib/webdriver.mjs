// A small W3C WebDriver client for WebKitWebDriver. Every request has a
// timeout: a driver that waits for a browser that never answers must not
// hang the test run.
const DEFAULT_TIMEOUT_MS = 30_000
const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecc'

export class WebDriverError extends Error {}

export async function request(baseUrl, method, path, body, timeoutMs = DEFAULT_TIMEOUT_MS) {
  let response
  try {
    response = await fetch(baseUrl + path, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeoutMs),
    })
  } catch (error) {
    throw new WebDriverError(`${method} ${path}: ${error.message ?? error}`)
  }
  const text = await response.text()
  let json
  try {
    json = JSON.parse(text)
  } catch {
    throw new WebDriverError(`${method} ${path}: not JSON (${response.status}): ${text.slice(0, 200)}`)
  }
  if (!response.ok) {
    const { error, message } = json.value ?? {}
    throw new WebDriverError(`${method} ${path}: ${error}: ${message}`)
  }
  return json.value
}

export class Session {
  constructor(baseUrl, id) {
    this.baseUrl = baseUrl
    this.id = id
  }

  // Starts `binary` through the driver at `baseUrl`.
  static async create(baseUrl, binary, args = [], timeoutMs = 60_000) {
    const value = await request(baseUrl, 'POST', '/session', {
      capabilities: {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } },
      },
    }, timeoutMs)
    return new Session(baseUrl, value.sessionId)
  }

  call(method, path, body, timeoutMs) {
    return request(this.baseUrl, method, `/session/${this.id}${path}`, body, timeoutMs)
  }

  // Runs `script` (a function body) in the page; `arguments` holds `args`.
  execute(script, args = [], timeoutMs) {
    return this.call('POST', '/execute/sync', { script, args }, timeoutMs)
  }

  // Runs an async function body in the page and returns what it resolves to.
  // A rejection comes back as {error: text}.
  async evaluate(asyncBody, args = [], timeoutMs = DEFAULT_TIMEOUT_MS) {
    const script = `const done = arguments[arguments.length - 1];
      (async (...args) => { ${asyncBody} })(...Array.from(arguments).slice(0, -1))
        .then((value) => done({ value }), (error) => done({ error: String(error) }));`
    await this.call('POST', '/timeouts', { script: timeoutMs })
    const result = await this.call('POST', '/execute/async', { script, args }, timeoutMs + 5_000)
    return result
  }

  navigate(url) {
    return this.call('POST', '/url', { url })
  }

  url() {
    return this.call('GET', '/url')
  }

  title() {
    return this.call('GET', '/title')
  }

  async findElement(css) {
    const element = await this.call('POST', '/element', { using: 'css selector', value: css })
    return element[ELEMENT_KEY]
  }

  async screenshot() {
    return Buffer.from(await this.call('GET', '/screenshot'), 'base64')
  }

  // Sends keys to the page, e.g. sendKeys(['\uE009', 'q', '\uE009']).
  keys(actions) {
    return this.call('POST', '/actions', {
      actions: [{ type: 'key', id: 'keyboard', actions }],
    })
  }

  async delete(timeoutMs = 15_000) {
    await request(this.baseUrl, 'DELETE', `/session/${this.id}`, undefined, timeoutMs)
  }
}

// Polls `check` until it returns a truthy value or `timeoutMs` passes.
export async function waitFor(what, check, timeoutMs = 20_000, intervalMs = 100) {
  const deadline = Date.now() + timeoutMs
  let last
  while (Date.now() < deadline) {
    try {
      last = await check()
      if (last) return last
    } catch (error) {
      last = error
    }
    await new Promise((resolve) => setTimeout(resolve, intervalMs))
  }
  throw new Error(`timed out waiting for ${what} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`)
}
