// axe-core (ui/node_modules) in the real window: the serious and critical findings on the
// document as it is now, each with its rule, help text and up to four of its nodes.
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'

import { ROOT } from './app.mjs'

const AXE = readFileSync(join(ROOT, 'ui/node_modules/axe-core/axe.min.js'), 'utf8')

export async function audit(app) {
  const js = (script, args = []) => app.session.execute(script, args)
  if (!(await js('return typeof window.axe === "object"'))) await js(`${AXE}\nreturn true`)
  const result = await app.session.evaluate(
    `const r = await axe.run(document, { resultTypes: ['violations'] })
     return r.violations
       .filter((v) => v.impact === 'serious' || v.impact === 'critical')
       .map((v) => ({ id: v.id, impact: v.impact, help: v.help, nodes: v.nodes.slice(0, 4).map((n) => n.target.join(' ')) }))`,
    [],
    60_000,
  )
  assert.ok(!result.error, String(result.error))
  return result.value
}
