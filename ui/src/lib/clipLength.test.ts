import { describe, expect, it } from 'vitest'
import { savedClipSeconds, shortLength, spokenLength } from './clipLength'

describe('clip length', () => {
  it('reads the length of a saved clip from its size', () => {
    expect(savedClipSeconds(44 + 2.4 * 48000)).toBeCloseTo(2.4)
    expect(savedClipSeconds(10)).toBe(0)
  })

  it.each([
    [2.4, '2.4 s', '2.4 seconds'],
    [1, '1 s', '1 second'],
    [0.96, '1 s', '1 second'],
    [0, '0 s', '0 seconds'],
    [61.25, '61.3 s', '61.3 seconds'],
  ])('%s seconds is shown as "%s" and read as "%s"', (seconds, shown, spoken) => {
    expect(shortLength(seconds)).toBe(shown)
    expect(spokenLength(seconds)).toBe(spoken)
  })
})
