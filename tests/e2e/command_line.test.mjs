// `ostrel --help` and `ostrel --version` print and exit 0 without touching a
// display (as over SSH or in a package's post-install check).
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { spawnSync } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'

import { BINARY, ROOT } from './lib/app.mjs'

const VERSION = readFileSync(join(ROOT, 'CMakeLists.txt'), 'utf8').match(/project\(\s*ostrel\s+VERSION\s+([0-9.]+)/i)?.[1]

for (const [args, expected] of [
  [['--version'], new RegExp(`^ostrel ${VERSION?.replaceAll('.', '\\.')}\\n$`)],
  [['--help'], /^Usage: ostrel \[--help \| --version\]\n[\s\S]*--version[\s\S]*--help/],
  [['-h'], /^Usage: ostrel /],
]) {
  test(`ostrel ${args.join(' ')} prints and exits 0 without a display`, (t) => {
    const home = mkdtempSync(join(tmpdir(), 'ostrel-cli-'))
    t.after(() => rmSync(home, { recursive: true, force: true }))
    const { DISPLAY, WAYLAND_DISPLAY, WEBKIT_INSPECTOR_SERVER, ...env } = process.env
    const run = spawnSync(BINARY, args, {
      env: { ...env, XDG_DATA_HOME: home, XDG_CACHE_HOME: home, XDG_RUNTIME_DIR: home },
      encoding: 'utf8',
      timeout: 15_000,
    })
    assert.equal(run.status, 0, `${run.stdout}${run.stderr}`)
    assert.match(run.stdout, expected)
    assert.equal(run.stderr, '')
  })
}
