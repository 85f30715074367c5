// Where History's tiles are, without drawing them: day groups of a heading and rows of
// equally tall tiles, as lines of the virtual list (virtualRows.ts). A group's lines are
// its heading (with the space above its first row) and one line per row of tiles (with
// the gap below it, or the group's bottom space for its last row), so the rows in and
// near the view are found by the same arithmetic as the Logs page's rows.
import { rowOffsets, rowWindow } from '@/pages/logs/virtualRows'

export interface GridMetrics {
  /** The sticky line with the day's label. */
  heading: number
  /** One row of tiles. */
  row: number
  /** Between two rows. */
  gap: number
  /** Between the heading and the first row, and below the last row. */
  padTop: number
  padBottom: number
}

export interface GridLayout {
  columns: number
  metrics: GridMetrics
  /** Rows of tiles of each group. */
  rows: number[]
  /** Index of each group's heading line; one more entry for the end. */
  firstLine: number[]
  offsets: Float64Array
}

/** One day group as drawn: its rows `firstRow` to `firstRow + rowCount`, space for the rest. */
export interface GridSection {
  group: number
  firstRow: number
  rowCount: number
  /** Space between the heading and the first drawn row, and below the last one. */
  padBefore: number
  padAfter: number
}

export interface GridWindow {
  /** Heights of the groups left out above and below. */
  before: number
  after: number
  sections: GridSection[]
}

/** The columns of the grid: 4, 5 or 6 as the window widens, 3 or 4 while the details panel is open. */
export function gridColumns(windowWidth: number, panelOpen: boolean): number {
  if (panelOpen) return windowWidth >= 1280 ? 4 : 3
  return windowWidth >= 1280 ? 6 : windowWidth >= 1024 ? 5 : 4
}

export function gridLayout(
  groupSizes: readonly number[],
  columns: number,
  metrics: GridMetrics,
): GridLayout {
  const rows = groupSizes.map((n) => Math.ceil(n / columns))
  const heights: number[] = []
  const firstLine: number[] = []
  for (const count of rows) {
    firstLine.push(heights.length)
    heights.push(metrics.heading + metrics.padTop)
    for (let r = 0; r < count; r++)
      heights.push(metrics.row + (r + 1 < count ? metrics.gap : metrics.padBottom))
  }
  firstLine.push(heights.length)
  return {
    columns,
    metrics,
    rows,
    firstLine,
    offsets: rowOffsets(heights.length, (i) => heights[i]),
  }
}

export function gridHeight(layout: GridLayout): number {
  return layout.offsets[layout.offsets.length - 1]
}

/** The group that holds line `line`. */
function groupOfLine(layout: GridLayout, line: number): number {
  let lo = 0
  let hi = layout.rows.length - 1
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1
    if (layout.firstLine[mid] <= line) lo = mid
    else hi = mid - 1
  }
  return lo
}

/** The groups and rows to draw for a view from `top` of `height` pixels, `overscan` pixels around it. */
export function gridWindow(
  layout: GridLayout,
  top: number,
  height: number,
  overscan: number,
): GridWindow {
  const { offsets, firstLine, rows, metrics } = layout
  const lines = rowWindow(offsets, top, height, overscan)
  if (lines.start >= lines.end) return { before: 0, after: 0, sections: [] }
  const pitch = metrics.row + metrics.gap
  const first = groupOfLine(layout, lines.start)
  const last = groupOfLine(layout, lines.end - 1)
  const sections: GridSection[] = []
  for (let g = first; g <= last; g++) {
    const rowLine = firstLine[g] + 1
    let firstRow = Math.max(lines.start, rowLine) - rowLine
    const rowCount = Math.max(0, Math.min(lines.end, firstLine[g + 1]) - rowLine - firstRow)
    if (rowCount === 0) firstRow = 0
    const block = rows[g] * metrics.row + (rows[g] - 1) * metrics.gap
    const drawn = rowCount ? rowCount * metrics.row + (rowCount - 1) * metrics.gap : 0
    const padBefore = metrics.padTop + firstRow * pitch
    sections.push({
      group: g,
      firstRow,
      rowCount,
      padBefore,
      padAfter: block - firstRow * pitch - drawn + metrics.padBottom,
    })
  }
  return {
    before: offsets[firstLine[first]],
    after: offsets[offsets.length - 1] - offsets[firstLine[last + 1]],
    sections,
  }
}

/** The top of the row of tile `index` of group `group`, from the top of the grid. */
export function tileTop(layout: GridLayout, group: number, index: number): number {
  const row = Math.floor(index / layout.columns)
  return (
    layout.offsets[layout.firstLine[group]] +
    layout.metrics.heading +
    layout.metrics.padTop +
    row * (layout.metrics.row + layout.metrics.gap)
  )
}

/**
 * The scroll position that shows a tile at `top` (of height `row`) in a view of `height`
 * pixels whose top `cover` pixels the sticky heading hides: as near to `wanted` as that allows.
 */
export function scrollToShow(
  wanted: number,
  top: number,
  row: number,
  height: number,
  cover: number,
): number {
  let scroll = wanted
  if (top + row - scroll > height) scroll = top + row - height
  if (top - scroll < cover) scroll = top - cover
  return Math.max(0, scroll)
}
