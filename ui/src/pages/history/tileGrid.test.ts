import { describe, expect, it } from 'vitest'
import {
  gridColumns,
  gridHeight,
  gridLayout,
  gridWindow,
  scrollToShow,
  tileTop,
  type GridMetrics,
} from './tileGrid'

// Round numbers: a group is 50 + 5 + rows * 100 + (rows - 1) * 10 + 20 tall.
const metrics: GridMetrics = { heading: 50, row: 100, gap: 10, padTop: 5, padBottom: 20 }
// Three days of 7, 3 and 12 clips in 5 columns: 2, 1 and 3 rows.
// Tops: day 0 at 0 (rows at 55, 165; ends 285), day 1 at 285 (row at 340; ends 460),
// day 2 at 460 (rows at 515, 625, 735; ends 855).
const layout = gridLayout([7, 3, 12], 5, metrics)

const shape = (top: number, height: number, overscan = 0) => {
  const w = gridWindow(layout, top, height, overscan)
  return [
    w.before,
    w.after,
    w.sections.map((s) => [s.group, s.firstRow, s.rowCount, s.padBefore, s.padAfter]),
  ]
}

describe('the tile grid', () => {
  it('stacks the day groups with their headings, rows and gaps', () => {
    expect(layout.rows).toEqual([2, 1, 3])
    expect(gridHeight(layout)).toBe(855)
    expect([
      tileTop(layout, 0, 0),
      tileTop(layout, 0, 4),
      tileTop(layout, 0, 5),
      tileTop(layout, 1, 2),
      tileTop(layout, 2, 11),
    ]).toEqual([55, 55, 165, 340, 735])
  })

  it.each([
    // top, height -> space above, space below, [group, first row, rows, pad before, pad after]
    [0, 30, [0, 570, [[0, 0, 0, 5, 230]]]],
    [0, 60, [0, 570, [[0, 0, 1, 5, 130]]]],
    [
      200,
      100,
      [
        0,
        395,
        [
          [0, 1, 1, 115, 20],
          [1, 0, 0, 5, 120],
        ],
      ],
    ],
    [470, 40, [460, 0, [[2, 0, 0, 5, 340]]]],
    [630, 50, [460, 0, [[2, 1, 1, 115, 130]]]],
    [800, 200, [460, 0, [[2, 2, 1, 225, 20]]]],
  ])('a view from %s of %s px draws %j', (top, height, expected) => {
    expect(shape(top, height)).toEqual(expected)
  })

  it('keeps every drawn group as tall as all its rows', () => {
    for (let top = 0; top < 855; top += 37) {
      const w = gridWindow(layout, top, 120, 40)
      let height = w.before + w.after
      for (const s of w.sections) {
        const drawn = s.rowCount ? s.rowCount * 100 + (s.rowCount - 1) * 10 : 0
        height += 50 + s.padBefore + drawn + s.padAfter
      }
      expect(height).toBe(855)
    }
  })

  it('draws nothing without clips, and a bounded part of a large library', () => {
    expect(gridWindow(gridLayout([], 5, metrics), 0, 500, 100)).toEqual({
      before: 0,
      after: 0,
      sections: [],
    })
    const large = gridLayout([1400, 100], 5, metrics)
    const w = gridWindow(large, 20_000, 700, 600)
    const tiles = w.sections.reduce((n, s) => n + s.rowCount * 5, 0)
    expect(tiles).toBeGreaterThan(0)
    expect(tiles).toBeLessThanOrEqual(5 * Math.ceil((700 + 2 * 600) / 110 + 2))
    // The end of the library: its last row is drawn.
    const end = gridWindow(large, gridHeight(large) - 700, 700, 600)
    const last = end.sections.at(-1)!
    expect([last.group, last.firstRow + last.rowCount]).toEqual([1, 20])
  })

  it.each([
    [800, false, 4],
    [1024, false, 5],
    [1200, false, 5],
    [1280, false, 6],
    [1200, true, 3],
    [1280, true, 4],
  ])(
    'a window %i px wide has columns for its width (panel open: %s): %i',
    (width, panel, columns) => {
      expect(gridColumns(width, panel)).toBe(columns)
    },
  )

  it.each([
    // wanted, tile top, -> scroll: in view below the 50 px heading of a 400 px view
    [100, 300, 100],
    [290, 300, 250],
    [0, 600, 300],
    [-40, 20, 0],
  ])('scrolling to %s for a tile at %s gives %s', (wanted, top, scroll) => {
    expect(scrollToShow(wanted, top, 100, 400, 50)).toBe(scroll)
  })
})
