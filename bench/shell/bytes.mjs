// A 10 MB read_tts_file result arriving in the page as bytes, against
// fetching the same 10 MB file from the embedded-file scheme, in the same page.
//   node bench/shell/bytes.mjs <ostrel-bench-assets> <10 MB file> [rounds]
import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'

const [binary, file, roundsText = '15'] = process.argv.slice(2)
process.env.OSTREL_BIN = binary
const { launchApp } = await import('../../tests/e2e/lib/app.mjs')

const dataHome = mkdtempSync(join(tmpdir(), 'ostrel-bench-data-'))
const tts = join(dataHome, 'com.ostrel.tts', 'tts')
mkdirSync(tts, { recursive: true })
copyFileSync(file, join(tts, 'bench.wav'))

const app = await launchApp({ name: 'bench-bytes', dataHome })
try {
  const clip = join(app.appDataDir, 'tts', 'bench.wav')
  const result = await app.session.evaluate(`
    const [clip, rounds] = args
    const asset = async () => new Uint8Array(await (await fetch('/bench-10mb.bin')).arrayBuffer())
    const command = async () => {
      const response = await fetch('ostrel-ipc://localhost/read_tts_file', {
        method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ filePath: clip }) })
      if (!response.ok) throw await response.text()
      return new Uint8Array(await response.arrayBuffer())
    }
    const time = async (job) => { const start = performance.now(); const bytes = await job(); return [performance.now() - start, bytes.length] }
    await asset(); await command()  // warm-up
    const a = [], c = []
    for (let i = 0; i < rounds; ++i) {
      const [ta, la] = await time(asset); const [tc, lc] = await time(command)
      if (la !== 10485760 || lc !== 10485760) throw 'wrong length ' + la + ' ' + lc
      a.push(ta); c.push(tc)
    }
    const median = (xs) => xs.sort((x, y) => x - y)[xs.length >> 1]
    return { asset: median(a), command: median(c) }`, [clip, Number(roundsText)], 120_000)
  if (result.error) throw new Error(result.error)
  const { asset, command } = result.value
  const ratio = command / asset
  console.log(`read_tts_file 10 MB as bytes in the page: ${command.toFixed(1)} ms (median)`)
  console.log(`baseline, the same 10 MB from the embedded-file scheme: ${asset.toFixed(1)} ms (median)`)
  console.log(`ratio: ${ratio.toFixed(2)} (target at most 2.00)`)
  console.log(`BENCH\tread_tts_file 10 MB as bytes vs the embedded-file scheme\t${command.toFixed(1)} ms\t${asset.toFixed(1)} ms\t${ratio.toFixed(2)}\t<= 2`)
} finally {
  await app.stop()
  rmSync(dataHome, { recursive: true, force: true })
}
