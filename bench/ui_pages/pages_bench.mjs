// The History page in the real application, each against a bare page doing
// the same work in the same web view, timed the same way, alternating:
//   history  opening History on a library of 1,001 clips until the first
//            screenful of tiles is drawn, against fetching the same listing and
//            drawing the same number of plain tiles
//   playback a 1-minute clip: choosing its tile until the player is ready, plus
//            pressing play until the audio plays, against fetching its bytes,
//            playing them from an object URL through a bare audio element and
//            pressing a bare button until it plays
//
//   node bench/ui_pages/pages_bench.mjs <history|playback> <ostrel binary> [rounds]
import { mkdirSync, rmSync, utimesSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'

const [mode, binary, roundsText = '9'] = process.argv.slice(2)
if (!['history', 'playback'].includes(mode) || !binary) {
  console.error('usage: pages_bench.mjs <history|playback> <ostrel binary> [rounds]')
  process.exit(2)
}
process.env.OSTREL_BIN = binary
const rounds = Number(roundsText)
const { launchApp } = await import('../../tests/e2e/lib/app.mjs')
const { prepareSpeechDataHome, SPEECH_ENV } = await import('../../tests/e2e/lib/speech_env.mjs')
const { waitFor } = await import('../../tests/e2e/lib/webdriver.mjs')

const CLIPS = 1000
const RATE = 24000

function wav(seconds) {
  const samples = Math.round(RATE * seconds)
  const buffer = Buffer.alloc(44 + samples * 2)
  buffer.write('RIFF', 0)
  buffer.writeUInt32LE(36 + samples * 2, 4)
  buffer.write('WAVEfmt ', 8)
  buffer.writeUInt32LE(16, 16)
  buffer.writeUInt16LE(1, 20)
  buffer.writeUInt16LE(1, 22)
  buffer.writeUInt32LE(RATE, 24)
  buffer.writeUInt32LE(RATE * 2, 28)
  buffer.writeUInt16LE(2, 32)
  buffer.writeUInt16LE(16, 34)
  buffer.write('data', 36)
  buffer.writeUInt32LE(samples * 2, 40)
  for (let i = 0; i < samples; i++) buffer.writeInt16LE(Math.round(Math.sin((i * 2 * Math.PI * 220) / RATE) * 6000), 44 + i * 2)
  return buffer
}

function sidecar(text, createdAt) {
  return `{\n  "text": ${JSON.stringify(text)},\n  "voice": "af_heart",\n  "speed": 1.0,\n  "created_at": ${createdAt}\n}`
}

// A library spread over ten days, plus the 1-minute clip. The application's copy of
// the data home gives every file a new creation time, so the listing's order says
// nothing about which clip is which: the minute is found by its name.
const MINUTE = 'ffffffff-0000-4000-8000-000000000000.wav'

function writeLibrary(dataHome) {
  const tts = join(dataHome, 'com.ostrel.tts', 'tts')
  mkdirSync(tts, { recursive: true })
  const short = wav(2)
  const now = Date.now()
  for (let i = 0; i < CLIPS; i++) {
    const id = `${String(i).padStart(8, '0')}-0000-4000-8000-${String(i).padStart(12, '0')}`
    const at = now - 60_000 - i * 14 * 60_000
    writeFileSync(join(tts, `${id}.wav`), short)
    writeFileSync(join(tts, `${id}.json`), sidecar(`Clip number ${i} of the library.`, at))
    utimesSync(join(tts, `${id}.wav`), at / 1000, at / 1000)
  }
  const minute = join(tts, MINUTE)
  writeFileSync(minute, wav(60))
  writeFileSync(minute.replace(/\.wav$/, '.json'), sidecar('One minute of tone.', now))
  return minute
}

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1]

const dataHome = prepareSpeechDataHome()
writeLibrary(dataHome)
const app = await launchApp({ name: `bench-pages-${mode}`, dataHome, env: SPEECH_ENV })
const js = (script, args = []) => app.session.execute(script, args)
async function evaluate(body, args = [], timeoutMs = 60_000) {
  const result = await app.session.evaluate(body, args, timeoutMs)
  if (result.error) throw new Error(result.error)
  return result.value
}

const PAGE_HELPERS = `
  const frames = (n) => new Promise((done) => { const step = () => (n-- ? requestAnimationFrame(step) : done()); step() })
  // The next frame's callbacks run before its layout and paint; a task queued from
  // them runs after: the moment what was drawn is on screen.
  const painted = () => frames(1).then(() => new Promise((done) => setTimeout(done, 0)))
  const until = async (check) => { while (!check()) await new Promise((r) => setTimeout(r, 0)) }
  // Resolves as soon as an element matching the selector is in the document, before
  // the frame that paints it (polling from tasks can miss that frame).
  const inserted = (selector) => new Promise((done) => {
    if (document.querySelector(selector)) return done()
    const watch = new MutationObserver(() => {
      if (document.querySelector(selector)) { watch.disconnect(); done() }
    })
    watch.observe(document.body, { childList: true, subtree: true })
  })
  const call = async (command, args) => {
    const response = await fetch('ostrel-ipc://localhost/' + command, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(args) })
    if (!response.ok) throw await response.text()
    return (response.headers.get('Content-Type') ?? '').startsWith('application/json')
      ? response.json() : new Uint8Array(await response.arrayBuffer())
  }`

try {
  await waitFor('the Generate page', () => js(`return !!document.querySelector('[data-testid=generate-page]')`), 60_000)

  if (mode === 'history') {
    const result = await evaluate(`${PAGE_HELPERS}
      const [rounds, expected] = args
      // Until the first screenful of tiles is painted (only the rows in and near the
      // view are ever drawn).
      const open = async () => {
        document.querySelector('a[href="/"]').click()
        await until(() => document.querySelector('[data-testid=generate-page]'))
        await frames(2)
        const start = performance.now()
        document.querySelector('a[href="/history"]').click()
        await inserted('[data-testid=history-tile]')
        await painted()
        return performance.now() - start
      }
      // The bare page: the same listing, the same number of plain tiles.
      const bare = async (count) => {
        const start = performance.now()
        const files = await call('list_tts_files', {})
        if (files.length !== expected) throw 'listed ' + files.length
        const grid = document.createElement('div')
        grid.style.cssText = 'position:fixed;inset:0;z-index:9999;overflow:auto;background:#fff;display:grid;grid-template-columns:repeat(auto-fill,minmax(200px,1fr));gap:8px;padding:8px'
        for (const file of files.slice(0, count)) {
          const tile = document.createElement('div')
          tile.style.cssText = 'border:1px solid #ccc;padding:8px;height:120px'
          tile.textContent = file.metadata?.text ?? file.file_name
          grid.append(tile)
        }
        document.body.append(grid)
        await painted()
        const elapsed = performance.now() - start
        grid.remove()
        return elapsed
      }
      await open()  // warm-up: the page's code is loaded on the first visit
      const drawn = document.querySelectorAll('[data-testid=history-tile]').length
      await bare(drawn)
      const pages = [], bares = []
      for (let i = 0; i < rounds; i++) {
        bares.push(await bare(drawn))
        pages.push(await open())
      }
      return { pages, bares, drawn }`, [rounds, CLIPS + 1], 300_000)
    const page = median(result.pages)
    const base = median(result.bares)
    const ratio = (page / base).toFixed(2)
    console.log(`opening History with ${CLIPS + 1} clips until the first screenful (${result.drawn} tiles) is drawn: ${page.toFixed(1)} ms (median of ${rounds})`)
    console.log(`baseline, a bare page fetching the listing and drawing ${result.drawn} plain tiles: ${base.toFixed(1)} ms (median of ${rounds})`)
    console.log(`ratio: ${ratio} (target at most 1.5)`)
    console.log(`BENCH\topening History with ${CLIPS + 1} clips vs a bare page drawing plain tiles\t${page.toFixed(1)} ms\t${base.toFixed(1)} ms\t${ratio}\t<= 1.5`)
  } else {
    await js(`document.querySelector('a[href="/history"]').click()`)
    // Only the rows near the view are drawn: scrolled a screen at a time until the minute's tile is.
    const minuteTile = `[data-testid=history-tile][data-path$="/${MINUTE}"]`
    await waitFor('the tiles', () => js(`return !!document.querySelector('[data-testid=history-tile]')`), 60_000)
    await waitFor('the minute\'s tile', () => js(`if (document.querySelector(arguments[0])) return true
      const box = document.querySelector('[data-testid=history-scroll]')
      box.scrollTop += box.clientHeight
      return false`, [minuteTile]), 60_000)
    const minutePath = await js(`return document.querySelector(arguments[0]).dataset.path`, [minuteTile])
    // Pressing a button (a real pointer click: playback needs a user gesture)
    // until its audio element plays; the page arms __benchPlay first.
    const pressPlay = async (selector) => {
      const button = Object.values(await app.session.call('POST', '/element', { using: 'css selector', value: selector }))[0]
      await app.session.call('POST', `/element/${button}/click`, {})
      return evaluate(`const t = await window.__benchPlay; window.__benchAudio.pause(); return t`)
    }
    const ARM_PLAY = `
      window.__benchAudio = audio
      window.__benchPlay = new Promise((done) => {
        let pressed = 0
        document.addEventListener('click', () => (pressed = performance.now()), { capture: true, once: true })
        audio.addEventListener('playing', () => done(performance.now() - pressed), { once: true })
      })`
    // The bare page: the same bytes, one object URL, one audio element, one button.
    const bareReady = () => evaluate(`${PAGE_HELPERS}
      document.getElementById('bench-bare')?.remove()
      const start = performance.now()
      const bytes = await call('read_tts_file', { filePath: args[0] })
      const bare = document.createElement('div')
      bare.id = 'bench-bare'
      bare.style.cssText = 'position:fixed;inset:0;z-index:9999;background:#fff'
      const button = document.createElement('button')
      button.textContent = 'Play'
      const audio = document.createElement('audio')
      audio.preload = 'metadata'
      button.onclick = () => audio.play()
      bare.append(button, audio)
      document.body.append(bare)
      audio.src = URL.createObjectURL(new Blob([bytes], { type: 'audio/wav' }))
      const waited = performance.now()
      await until(() => audio.readyState >= 1 || performance.now() - waited > 10_000)
      if (audio.readyState < 1) throw 'the bare audio element did not load: ' + JSON.stringify({ network: audio.networkState, code: audio.error?.code, error: audio.error?.message })
      const elapsed = performance.now() - start
      ${ARM_PLAY}
      return elapsed`, [minutePath])
    // Lets go of the bare element's media as the page's player does when its panel closes.
    const bareDone = () => js(`const bare = document.getElementById('bench-bare')
      const audio = bare.querySelector('audio'), url = audio.src
      audio.pause(); audio.removeAttribute('src'); audio.load()
      URL.revokeObjectURL(url); bare.remove(); window.__benchAudio = null`)
    const starts = [], bares = []
    for (let i = 0; i <= rounds; i++) {
      // Choosing the tile until the player holds playable audio.
      const ready = await evaluate(`${PAGE_HELPERS}
        if (document.querySelector('[data-testid=details-panel]')) {
          document.querySelector('[data-testid=close-panel]').click()
          await until(() => !document.querySelector('[data-testid=details-panel]'))
        }
        const start = performance.now()
        document.querySelector(args[0]).click()
        let audio
        await until(() => (audio = document.querySelector('[data-testid=details-panel] audio')) && audio.src && audio.readyState >= 1)
        const elapsed = performance.now() - start
        ${ARM_PLAY}
        return elapsed`, [minuteTile])
      const play = await pressPlay('[data-testid=details-panel] button[aria-label=Play]')
      // The page's player lets go of its media pipeline before the bare element makes its own.
      await evaluate(`${PAGE_HELPERS}
        document.querySelector('[data-testid=close-panel]').click()
        await until(() => !document.querySelector('[data-testid=details-panel]'))`)
      const bareStart = await bareReady()
      const barePlay = await pressPlay('#bench-bare button')
      await bareDone()
      if (i === 0) continue  // warm-up round
      starts.push(ready + play)
      bares.push(bareStart + barePlay)
    }
    const start = median(starts)
    const base = median(bares)
    const ratio = (start / base).toFixed(2)
    console.log(`playing a 1-minute clip, from choosing it to sound (excluding the user's own pause before pressing play): ${start.toFixed(1)} ms (median of ${rounds})`)
    console.log(`baseline, a bare page playing its bytes from an object URL through an audio element: ${base.toFixed(1)} ms (median of ${rounds})`)
    console.log(`ratio: ${ratio} (target at most 1.3)`)
    console.log(`BENCH\tplaying a 1-minute clip from History vs a bare audio element\t${start.toFixed(1)} ms\t${base.toFixed(1)} ms\t${ratio}\t<= 1.3`)
  }
} finally {
  await app.stop()
  rmSync(dataHome, { recursive: true, force: true })
}
