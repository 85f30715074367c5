// Saved clips for a prepared data home: WAV files of silence with their sidecars,
// as the application's library writes them (24 kHz, 16-bit mono, a 44-byte header).
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'

export function wav(seconds) {
  const samples = Math.round(24000 * seconds)
  const out = Buffer.alloc(44 + samples * 2)
  out.write('RIFF', 0)
  out.writeUInt32LE(36 + samples * 2, 4)
  out.write('WAVEfmt ', 8)
  out.writeUInt32LE(16, 16)
  out.writeUInt16LE(1, 20)
  out.writeUInt16LE(1, 22)
  out.writeUInt32LE(24000, 24)
  out.writeUInt32LE(48000, 28)
  out.writeUInt16LE(2, 32)
  out.writeUInt16LE(16, 34)
  out.write('data', 36)
  out.writeUInt32LE(samples * 2, 40)
  return out
}

// Writes each {name, text, voice, seconds, createdAt (ms)} into `<data>/tts`;
// returns the WAV paths in the same order.
export function writeClips(data, clips) {
  const tts = join(data, 'tts')
  mkdirSync(tts, { recursive: true })
  return clips.map(({ name, text, voice = 'af_heart', seconds = 1, createdAt = Date.now() }) => {
    const path = join(tts, `${name}.wav`)
    writeFileSync(path, wav(seconds))
    writeFileSync(join(tts, `${name}.json`), JSON.stringify({ text, voice, speed: 1, created_at: Math.floor(createdAt / 1000) }))
    return path
  })
}

// A log file of `entries` ({message, level?, category?}) for the Logs page.
export function writeLog(data, entries) {
  const logs = join(data, 'logs')
  mkdirSync(logs, { recursive: true })
  const lines = entries.map(({ message, level = 'Info', category = 'System' }, i) =>
    JSON.stringify({ timestamp: `2026-01-01 10:${String(Math.floor(i / 60) % 60).padStart(2, '0')}:${String(i % 60).padStart(2, '0')}`, level, category, message }))
  writeFileSync(join(logs, 'ostrel.log'), `${lines.join('\n')}\n`)
}
