// A data home in which the application's speech engine comes up without any
// network: a virtual environment that sees Debian's numpy and soundfile, the
// stand-in `kokoro` (real speech through espeak-ng) in its site-packages, and
// the requirements marker that tells the bootstrap the pinned packages are in.
//
//   const dataHome = prepareSpeechDataHome()
//   const app = await launchApp({ dataHome, env: SPEECH_ENV })
//   rmSync(dataHome, { recursive: true, force: true })
import { execFileSync } from 'node:child_process'
import { cpSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs'
import { createHash } from 'node:crypto'
import { tmpdir } from 'node:os'
import { join } from 'node:path'

import { ROOT } from './app.mjs'

// Debian's interpreter, whose dist-packages hold numpy and soundfile. Launch the
// application with SPEECH_ENV so that it picks this interpreter too.
export const SYSTEM_PYTHON = '/usr/bin/python3.11'
export const SPEECH_ENV = { OSTREL_PYTHON_BIN: SYSTEM_PYTHON }

export function prepareSpeechDataHome(dir = mkdtempSync(join(tmpdir(), 'ostrel-speech-home-'))) {
  const data = join(dir, 'com.ostrel.tts')
  const venv = join(data, 'python-env')
  mkdirSync(data, { recursive: true })
  execFileSync(SYSTEM_PYTHON, ['-m', 'venv', '--system-site-packages', '--without-pip', venv])
  const version = execFileSync(join(venv, 'bin', 'python'), ['-c', 'import sys; print(f"{sys.version_info[0]}.{sys.version_info[1]}")'])
    .toString().trim()
  const sitePackages = join(venv, 'lib', `python${version}`, 'site-packages')
  for (const name of ['kokoro', 'torch']) {
    cpSync(join(ROOT, 'tests/fixtures/standin_model', name), join(sitePackages, name), { recursive: true })
  }
  const requirements = readFileSync(join(ROOT, 'py/requirements.txt'))
  mkdirSync(join(data, 'python-cache'), { recursive: true })
  writeFileSync(join(data, 'python-cache', 'requirements.sha256'), createHash('sha256').update(requirements).digest('hex'))
  return dir
}
