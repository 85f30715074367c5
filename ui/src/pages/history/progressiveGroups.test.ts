import { describe, expect, it } from 'vitest'
import { FIRST_TILES, firstScreenful, firstTiles } from './progressiveGroups'
import type { DayGroup } from './historyFormat'

function group(key: string, n: number): DayGroup {
  return {
    key,
    label: key,
    date: key,
    files: Array.from({ length: n }, (_, i) => ({
      file_path: `/${key}/${i}.wav`,
      file_name: `${i}.wav`,
      created_at: 0,
      file_size: 0,
      metadata: null,
    })),
  }
}

describe('first tiles of a long library', () => {
  const groups = [group('a', 3), group('b', 4), group('c', 2)]
  // [group, tiles drawn, tiles of the groups above]
  const shape = (limit: number) =>
    firstTiles(groups, limit).map((s) => [s.group.key, s.files.length, s.offset])

  it.each([
    [0, []],
    [2, [['a', 2, 0]]],
    [3, [['a', 3, 0]]],
    [
      4,
      [
        ['a', 3, 0],
        ['b', 1, 3],
      ],
    ],
    [
      9,
      [
        ['a', 3, 0],
        ['b', 4, 3],
        ['c', 2, 7],
      ],
    ],
    [
      100,
      [
        ['a', 3, 0],
        ['b', 4, 3],
        ['c', 2, 7],
      ],
    ],
  ])('with room for %i tiles', (limit, expected) => {
    expect(shape(limit)).toEqual(expected)
  })

  it('keeps whole groups whole and the files in their order', () => {
    const [a, b] = firstTiles(groups, 5)
    expect(a.files).toBe(groups[0].files)
    expect(b.files.map((f) => f.file_name)).toEqual(['0.wav', '1.wav'])
  })
})

describe('the first screenful', () => {
  // [window width, height, columns there, rows at least in view]
  it.each([
    [1200, 720, 5, 3],
    [1920, 1080, 6, 3],
    [600, 720, 4, 4],
    [1280, 2000, 6, 6],
  ])(
    'of a %ix%i window fills whole rows of its columns and covers the height',
    (width, height, columns, rows) => {
      const n = firstScreenful(width, height)
      expect(n % columns).toBe(0)
      expect(n / columns).toBeGreaterThanOrEqual(rows)
    },
  )

  it('is smaller than the tiles that start drawn in the default window', () => {
    expect(firstScreenful(1200, 720)).toBeLessThan(FIRST_TILES)
  })
})
