import { describe, expect, it } from 'vitest'
import { EXAMPLE_TEXTS, shuffled, voiceFlag } from './exampleTexts'
import { newUuid, resultFooter, resultTime } from './resultFormat'

describe('result card texts', () => {
  it.each([
    ['Heart', 1, 'Kokoro • Heart • 1x'],
    ['Emma', 1.25, 'Kokoro • Emma • 1.25x'],
    ['xx_unknown', undefined, 'Kokoro • xx_unknown'],
    ['Sky', null, 'Kokoro • Sky'],
  ])('footer for %s at %s', (name, speed, text) => {
    expect(resultFooter(name, speed)).toBe(text)
  })

  it.each([
    [new Date(2025, 2, 4, 9, 5), 'Today 09:05'],
    [new Date(2025, 2, 4, 23, 59), 'Today 23:59'],
    [new Date(2025, 2, 3, 23, 59), 'Yesterday 23:59'],
    [new Date(2024, 11, 25, 12, 0), 'December 25, 2024 12:00'],
  ])('time of a result made %s', (at, text) => {
    expect(resultTime(at.toISOString(), new Date(2025, 2, 4, 23, 59, 59))).toBe(text)
  })

  it('shows no time for an entry without one', () => {
    expect(resultTime(undefined)).toBe('')
    expect(resultTime('garbage')).toBe('')
  })

  it('makes distinct version 4 UUIDs', () => {
    const ids = new Set(Array.from({ length: 200 }, newUuid))
    expect(ids.size).toBe(200)
    for (const id of ids)
      expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/)
  })
})

describe('example texts', () => {
  it('has the fifteen examples, each with a text and a label', () => {
    expect(EXAMPLE_TEXTS.map((e) => e.id)).toEqual([
      'psa',
      'classicnovel',
      'rhymes',
      'videogame',
      'aiavatar',
      'gameshow',
      'instagram',
      'voiceover',
      'audiobook',
      'documentary',
      'commercial',
      'meditation',
      'podcast',
      'news',
      'tutorial',
    ])
    for (const example of EXAMPLE_TEXTS)
      expect(example.text && example.label && example.voice, example.id).toBeTruthy()
  })

  it.each([
    ['af_heart', '🇺🇸'],
    ['am_adam', '🇺🇸'],
    ['bf_emma', '🇬🇧'],
    ['bm_lewis', '🇬🇧'],
    ['jf_alpha', '🌐'],
    ['a_x', '🌐'],
  ])('flag for %s is %s', (voice, flag) => {
    expect(voiceFlag(voice)).toBe(flag)
  })

  it('shuffles into a permutation', () => {
    const values = [1, 2, 3, 4, 5, 6]
    let seed = 7
    const random = () => (seed = (seed * 16807) % 2147483647) / 2147483647
    const out = shuffled(values, random)
    expect([...out].sort()).toEqual(values)
    expect(out).not.toEqual(values)
    expect(values).toEqual([1, 2, 3, 4, 5, 6])
  })
})
