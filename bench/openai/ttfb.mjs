// Time to the first audio byte of a long streamed speech request against the
// time the stand-in model takes to speak one segment, on one server, the two
// measures alternating. Prints "ttfb_ms <median>" and "segment_ms <median>",
// and every round on standard error.
//
//   OSTREL_SERVER_BIN=build-release/ostrel-server node bench/openai/ttfb.mjs [rounds]
import { performance } from 'node:perf_hooks'

const { startServer } = await import('../../tests/e2e/lib/server.mjs')

const ROUNDS = Number(process.argv[2] ?? 15)
const SENTENCE = 'The weather was mild and the river ran quietly past the old mill.'
const LONG = Array.from({ length: 20 }, (_, i) => SENTENCE.replace('old', ['old', 'red', 'tall', 'small'][i % 4])).join(' ')

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b)
  const middle = Math.floor(sorted.length / 2)
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2
}

const server = await startServer({ name: 'bench-openai-ttfb' })
try {
  const speak = async (input) => {
    const started = performance.now()
    const response = await fetch(`${server.baseURL}/audio/speech`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ model: 'tts-1', input, voice: 'af_heart' }),
    })
    if (response.status !== 200) throw new Error(`status ${response.status}: ${await response.text()}`)
    let first = null
    for await (const chunk of response.body) {
      if (first === null && chunk.length > 0) first = performance.now() - started
    }
    return { first, total: performance.now() - started }
  }

  await speak(SENTENCE)
  await speak(LONG)
  const ttfb = []
  const segment = []
  for (let round = 0; round < ROUNDS; ++round) {
    segment.push((await speak(SENTENCE)).total)
    ttfb.push((await speak(LONG)).first)
  }
  console.error(`ttfb ${ttfb.map((v) => v.toFixed(0)).join(" ")}; segment ${segment.map((v) => v.toFixed(0)).join(" ")}`)
  console.log(`ttfb_ms ${median(ttfb).toFixed(1)}`)
  console.log(`segment_ms ${median(segment).toFixed(1)}`)
} finally {
  await server.stop()
}
