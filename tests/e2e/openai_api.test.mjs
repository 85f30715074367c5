// The OpenAI-compatible speech API as its clients use it: the official `openai`
// npm package and requests shaped exactly as Open WebUI, SillyTavern and Home
// Assistant's OpenAI TTS integration send them, against the real ostrel-server
// speaking through the stand-in model. Audio is judged by Debian's ffmpeg.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync, spawnSync } from 'node:child_process'
import { request as httpRequest } from 'node:http'
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { tmpdir } from 'node:os'
import { join } from 'node:path'

import { ROOT } from './lib/app.mjs'
import { startServer } from './lib/server.mjs'

// The SDK is a development dependency of the UI's npm project.
const requireFromUi = createRequire(join(ROOT, 'ui', 'package.json'))
const { OpenAI, BadRequestError } = requireFromUi('openai')

const TWO_SENTENCES = 'The quick brown fox jumps over the lazy dog. It was a bright cold day in April.'
const FIVE_SENTENCES = 'One small step. Then a second one. A third sentence here. The fourth comes now. And the fifth ends it.'

let server
let client
let work

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'ostrel-openai-'))
  server = await startServer({ name: 'openai-api' })
  client = new OpenAI({ baseURL: server.baseURL, apiKey: 'unused', maxRetries: 0, timeout: 60000 })
})

after(async () => {
  await server?.stop()
  if (work) rmSync(work, { recursive: true, force: true })
})

// Seconds of audio in `bytes` as ffmpeg decodes them (to 24 kHz mono samples).
function decodedSeconds(bytes, format) {
  const file = join(work, `decode.${format}`)
  writeFileSync(file, bytes)
  const input = format === 'pcm' ? ['-f', 's16le', '-ar', '24000', '-ac', '1', '-i', file] : ['-i', file]
  const pcm = execFileSync('ffmpeg', ['-v', 'error', ...input, '-f', 's16le', '-ac', '1', '-ar', '24000', '-'], {
    maxBuffer: 256 * 1024 * 1024,
  })
  return pcm.length / 2 / 24000
}

async function bytesOf(response) {
  return Buffer.from(await response.arrayBuffer())
}

const FORMATS = {
  mp3: { type: 'audio/mpeg', magic: (b) => b.subarray(0, 3).toString() === 'ID3' || (b[0] === 0xff && (b[1] & 0xe0) === 0xe0) },
  opus: { type: 'audio/ogg', magic: (b) => b.subarray(0, 4).toString() === 'OggS' && b.subarray(28, 36).toString() === 'OpusHead' },
  aac: { type: 'audio/aac', magic: (b) => b[0] === 0xff && (b[1] & 0xf6) === 0xf0 },
  flac: { type: 'audio/flac', magic: (b) => b.subarray(0, 4).toString() === 'fLaC' },
  // Streamed: the RIFF size is unknown when the header leaves, and says so.
  wav: { type: 'audio/wav', magic: (b) => b.subarray(0, 4).toString() === 'RIFF' && b.readUInt32LE(4) === 0xffffffff && b.subarray(8, 12).toString() === 'WAVE' },
  pcm: { type: 'audio/pcm', magic: (b) => b.length % 2 === 0 },
}

test('every format arrives labelled, in its container, and decodes to the whole speech', async () => {
  const generated = await fetch(`${server.url}/generate`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ text: TWO_SENTENCES, voice: 'af_sky' }),
  })
  assert.equal(generated.status, 200)
  const reference = decodedSeconds(await bytesOf(generated), 'wav')
  assert.ok(reference > 2, `reference speech of ${reference} s`)

  const seconds = {}
  for (const [format, expected] of Object.entries(FORMATS)) {
    const response = await client.audio.speech.create({
      model: 'tts-1',
      input: TWO_SENTENCES,
      voice: 'shimmer', // af_sky
      response_format: format,
    })
    assert.equal(response.headers.get('content-type'), expected.type, format)
    assert.equal(response.headers.get('cache-control'), 'no-cache', format)
    const bytes = await bytesOf(response)
    assert.ok(expected.magic(bytes), `${format} starts with ${bytes.subarray(0, 16).toString('hex')}`)
    seconds[format] = decodedSeconds(bytes, format)
  }
  // The streamed WAV as the exact measure of the streamed speech; each codec
  // may add its frame of padding, never drop speech.
  for (const [format, length] of Object.entries(seconds)) {
    assert.ok(Math.abs(length - seconds.wav) < 0.1, `${format}: ${length} s against ${seconds.wav} s`)
  }
  // Spoken segment by segment, the same text lasts about as long as in one piece.
  assert.ok(Math.abs(seconds.wav - reference) < 0.15 * reference, `${seconds.wav} s against /generate's ${reference} s`)
})

test('input and voice alone give MP3', async () => {
  const response = await fetch(`${server.baseURL}/audio/speech`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ input: 'Hello there.', voice: 'alloy' }),
  })
  assert.equal(response.status, 200)
  assert.equal(response.headers.get('content-type'), 'audio/mpeg')
  const bytes = await bytesOf(response)
  assert.ok(FORMATS.mp3.magic(bytes))
  assert.ok(decodedSeconds(bytes, 'mp3') > 0.3)

  const viaSdk = await client.audio.speech.create({ model: 'kokoro', input: 'Hello there.', voice: 'af_heart' })
  assert.equal(viaSdk.headers.get('content-type'), 'audio/mpeg')
})

test('a voice that does not exist is the SDK\'s BadRequestError naming the voice', async () => {
  await assert.rejects(
    client.audio.speech.create({ model: 'tts-1', input: 'Hello.', voice: 'af_nobody' }),
    (error) => {
      assert.ok(error instanceof BadRequestError, String(error))
      assert.equal(error.status, 400)
      assert.equal(error.param, 'voice')
      assert.match(error.message, /af_heart/)
      return true
    },
  )
})

test('audio arrives before the last segment is spoken', async () => {
  // The stand-in holds the third segment its process speaks until this file
  // exists; this server speaks nothing before this request.
  const releaseFile = join(work, 'release')
  const held = await startServer({
    name: 'openai-api-hold',
    env: { OSTREL_STANDIN_HOLD_SEGMENT: '3', OSTREL_STANDIN_RELEASE_FILE: releaseFile },
  })
  try {
    const heldClient = new OpenAI({ baseURL: held.baseURL, apiKey: 'unused', maxRetries: 0, timeout: 60000 })
    const response = await heldClient.audio.speech.create({ model: 'tts-1', input: FIVE_SENTENCES, voice: 'alloy', response_format: 'pcm' })
    const chunks = []
    for await (const chunk of response.body) {
      if (chunks.length === 0) {
        // Segment 3 cannot have been spoken: the stand-in is waiting for the file.
        assert.ok(!existsSync(releaseFile))
        assert.ok(chunk.length > 0)
        writeFileSync(releaseFile, '')
      }
      chunks.push(Buffer.from(chunk))
    }
    assert.ok(existsSync(releaseFile))
    // The rest arrived once released: the whole text, as long as unheld speech.
    const whole = await client.audio.speech.create({ model: 'tts-1', input: FIVE_SENTENCES, voice: 'alloy', response_format: 'pcm' })
    assert.equal(decodedSeconds(Buffer.concat(chunks), 'pcm'), decodedSeconds(await bytesOf(whole), 'pcm'))
  } finally {
    writeFileSync(releaseFile, '')
    await held.stop()
  }
})

test('a client that leaves is logged as cancelled, and the server goes on serving', async () => {
  const cancelled = () => server.log().split('TTS generation cancelled').length
  const before = cancelled()
  const aborter = new AbortController()
  const response = await fetch(`${server.baseURL}/audio/speech`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ input: Array(20).fill(FIVE_SENTENCES).join(' '), voice: 'alloy', response_format: 'pcm' }),
    signal: aborter.signal,
  })
  const reader = response.body.getReader()
  assert.ok((await reader.read()).value.length > 0)
  aborter.abort()
  const deadline = Date.now() + 60000
  while (cancelled() === before) {
    assert.ok(Date.now() < deadline, 'no cancellation in the log')
    await new Promise((resolve) => setTimeout(resolve, 50))
  }
  const next = await client.audio.speech.create({ model: 'tts-1', input: 'Still here.', voice: 'alloy', response_format: 'wav' })
  assert.ok(FORMATS.wav.magic(await bytesOf(next)))
})

test('server-sent events carry the same audio, then a done event', async () => {
  const body = { model: 'tts-1', input: TWO_SENTENCES, voice: 'nova', response_format: 'wav' }
  const raw = await bytesOf(await client.audio.speech.create(body))
  const response = await fetch(`${server.baseURL}/audio/speech`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ ...body, stream_format: 'sse' }),
  })
  assert.equal(response.headers.get('content-type'), 'text/event-stream')
  const text = await response.text()
  assert.ok(text.endsWith('\n\n'))
  const events = text.trimEnd().split('\n\n').map((event) => {
    assert.ok(event.startsWith('data: '), event.slice(0, 40))
    return JSON.parse(event.slice(6))
  })
  const done = events.pop()
  assert.equal(done.type, 'speech.audio.done')
  assert.ok(events.length > 0)
  assert.ok(events.every((event) => event.type === 'speech.audio.delta'))
  assert.deepEqual(Buffer.concat(events.map((event) => Buffer.from(event.audio, 'base64'))), raw)
})

test('HTTP/2 with prior knowledge gets the same streamed answer', () => {
  const body = JSON.stringify({ model: 'tts-1', input: TWO_SENTENCES, voice: 'echo', response_format: 'wav' })
  const run = (protocol) => {
    const result = spawnSync('curl', ['-sS', '--max-time', '60', protocol, '-D', '-', '-o', join(work, `body${protocol}`),
      '-H', 'Content-Type: application/json', '--data-binary', body, `${server.baseURL}/audio/speech`], { encoding: 'utf8' })
    assert.equal(result.status, 0, result.stderr)
    return result.stdout
  }
  const h1 = run('--http1.1')
  const h2 = run('--http2-prior-knowledge')
  assert.match(h1, /^HTTP\/1\.1 200/)
  assert.match(h1, /transfer-encoding: chunked/i)
  assert.match(h2, /^HTTP\/2 200/)
  assert.match(h2, /content-type: audio\/wav/i)
  assert.match(h2, /x-accel-buffering: no/i)
  const read = (protocol) => execFileSync('cat', [join(work, `body${protocol}`)])
  assert.deepEqual(read('--http2-prior-knowledge'), read('--http1.1'))
})

// A request sent byte for byte as given (fetch would trim "Bearer " and add headers of its own).
function rawRequest(url, { method = 'GET', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const request = httpRequest(url, { method, headers, setHost: true }, (response) => {
      const chunks = []
      response.on('data', (chunk) => chunks.push(chunk))
      response.on('end', () => resolve({ status: response.statusCode, headers: response.headers, body: Buffer.concat(chunks) }))
      response.on('error', reject)
    })
    request.on('error', reject)
    request.end(body)
  })
}

test('Open WebUI: its model and voice lookups, then its speech request', async () => {
  // Open WebUI's server (aiohttp) with the key field left as typed.
  const headers = { Accept: '*/*', 'Accept-Encoding': 'gzip, deflate', 'User-Agent': 'Python/3.11 aiohttp/3.9.5', Authorization: 'Bearer sk-anything' }
  const models = await rawRequest(`${server.baseURL}/audio/models`, { headers })
  assert.equal(models.status, 200)
  assert.ok(JSON.parse(models.body).models.some((model) => model.id === 'tts-1'))
  const voices = await rawRequest(`${server.baseURL}/audio/voices`, { headers })
  assert.equal(voices.status, 200)
  const byId = Object.fromEntries(JSON.parse(voices.body).voices.map((voice) => [voice.id, voice.name]))
  assert.ok(byId.alloy && byId.af_heart)

  // The page's {input, voice}, the configured model set by the server, sent with json=.
  const body = JSON.stringify({ input: 'Open WebUI reads this aloud.', voice: 'alloy', model: 'tts-1' }).replaceAll('","', '", "').replaceAll('":"', '": "')
  const speech = await rawRequest(`${server.baseURL}/audio/speech`, {
    method: 'POST',
    headers: { ...headers, 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) },
    body,
  })
  assert.equal(speech.status, 200)
  assert.equal(speech.headers['content-type'], 'audio/mpeg')
  assert.ok(FORMATS.mp3.magic(speech.body))
  assert.ok(decodedSeconds(speech.body, 'mp3') > 1)
})

test('SillyTavern: its proxy\'s request with an empty key', async () => {
  const body = JSON.stringify({ input: 'SillyTavern reads this aloud.', response_format: 'mp3', voice: 'nova', speed: 1, model: 'tts-1' })
  // Its server's fetch, which sends the header as "Bearer" once trimmed...
  const fetched = await fetch(`${server.baseURL}/audio/speech`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' },
    body,
  })
  assert.equal(fetched.status, 200)
  assert.equal(fetched.headers.get('content-type'), 'audio/mpeg')
  assert.ok(FORMATS.mp3.magic(await bytesOf(fetched)))
  // ...and the same with the trailing space kept, as older versions sent it.
  const raw = await rawRequest(`${server.baseURL}/audio/speech`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ', 'Content-Length': Buffer.byteLength(body) },
    body,
  })
  assert.equal(raw.status, 200)
  assert.ok(FORMATS.mp3.magic(raw.body))
})

test('Home Assistant: its integration\'s requests, whole and streamed', () => {
  // The integration's own code path: urllib with its headers and no key, and
  // its streaming path reading Opus as it arrives.
  const script = `
import json, sys, http.client, urllib.request
url, host, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
headers = {"Content-Type": "application/json", "User-Agent": "HomeAssistant-OpenAI-TTS"}
payload = {"model": "gpt-4o-mini-tts", "input": "Home Assistant reads this aloud.", "voice": "shimmer",
           "response_format": "mp3", "speed": 1.0, "instructions": "Speak calmly."}
req = urllib.request.Request(url, data=json.dumps(payload).encode("utf-8"), headers=headers, method="POST")
with urllib.request.urlopen(req, timeout=30) as resp:
    whole = resp.read()
    print(resp.status, resp.headers["Content-Type"], whole[:3].hex(), len(whole))
payload["response_format"] = "opus"
del payload["instructions"]
conn = http.client.HTTPConnection(host, port, timeout=30)
conn.request("POST", "/v1/audio/speech", body=json.dumps(payload), headers=headers)
resp = conn.getresponse()
chunks = []
while True:
    chunk = resp.read1(4096)
    if not chunk:
        break
    chunks.append(chunk)
print(resp.status, resp.headers["Content-Type"], b"".join(chunks)[:4].decode("latin-1"), len(chunks))
`
  const result = spawnSync('python3', ['-c', script, `${server.baseURL}/audio/speech`, '127.0.0.1', String(server.port)], { encoding: 'utf8', timeout: 90000 })
  assert.equal(result.status, 0, result.stderr)
  const [whole, streamed] = result.stdout.trim().split('\n').map((line) => line.split(' '))
  assert.deepEqual(whole.slice(0, 2), ['200', 'audio/mpeg'])
  assert.ok(whole[2] === '494433' || whole[2].startsWith('ff'), whole[2])
  assert.deepEqual(streamed.slice(0, 3), ['200', 'audio/ogg', 'OggS'])
})
