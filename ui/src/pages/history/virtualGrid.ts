// History's grid drawn virtually: only the day groups and rows of tiles in and near
// the view of the scroller exist, the rest is space of the height it would take.
// Tiles are equally tall, so one drawn tile and one drawn heading give every height;
// they are measured again after each change of what is drawn and of the scroller's size,
// and remembered for the surroundings they were measured in, so that a grid drawn again
// in known surroundings (the page opened again, the details panel opened or closed) is
// drawn right the first time instead of from an estimate and then once more.
import {
  computed,
  nextTick,
  onBeforeUnmount,
  onMounted,
  ref,
  shallowRef,
  watch,
  type Ref,
} from 'vue'
import type { DayGroup } from './historyFormat'
import {
  gridHeight,
  gridLayout,
  gridWindow,
  scrollToShow,
  tileTop,
  type GridLayout,
  type GridMetrics,
  type GridWindow,
} from './tileGrid'

/** The grid's side padding (px-6) and the gaps between rows and columns. */
const SIDE = 24
export const GAP = 12
const PAD_TOP = 4
const PAD_BOTTOM = 24
/** The square's padding, name (two lines), file name, time and the gaps between them. */
const TILE_TEXT = 92

export interface DrawnGroup {
  group: DayGroup
  files: DayGroup['files']
  padBefore: number
  padAfter: number
}

function sameWindow(a: GridWindow, b: GridWindow): boolean {
  if (a.before !== b.before || a.after !== b.after || a.sections.length !== b.sections.length)
    return false
  return a.sections.every((s, i) => {
    const t = b.sections[i]
    return (
      s.group === t.group &&
      s.firstRow === t.firstRow &&
      s.rowCount === t.rowCount &&
      s.padBefore === t.padBefore &&
      s.padAfter === t.padAfter
    )
  })
}

export interface VirtualGridOptions {
  groups: Ref<DayGroup[]>
  columns: Ref<number>
  scroller: Ref<HTMLElement | undefined>
  /** Names what sets the scroller's size (window size, panels beside it): measurements are remembered under it. */
  surroundings?: Ref<string>
  /** Extra pixels drawn above and below the view. */
  overscan?: number
  /** The view's size while the scroller has none yet (no layout). */
  fallbackHeight?: number
}

/** The scroller's size and the heights of a day's heading and of a row of tiles, drawn in one layout. */
interface Measured {
  width: number
  height: number
  heading: number
  row: number
}

// Kept across visits of the page, by surroundings and column count; a window resized
// by dragging passes through many sizes, so only the latest few are kept.
const remembered = new Map<string, Measured>()
const REMEMBERED_MAX = 32

function remember(key: string, value: Measured): void {
  remembered.delete(key)
  remembered.set(key, value)
  if (remembered.size > REMEMBERED_MAX) remembered.delete(remembered.keys().next().value!)
}

function sameMeasure(a: Measured | null, b: Measured): boolean {
  return (
    !!a &&
    a.width === b.width &&
    a.height === b.height &&
    a.heading === b.heading &&
    a.row === b.row
  )
}

export function useVirtualGrid(options: VirtualGridOptions) {
  const overscan = options.overscan ?? 600
  const scrollTop = ref(0)
  const view = shallowRef({ width: 0, height: 0 })
  const key = computed(() => `${options.surroundings?.value ?? ''}|${options.columns.value}`)
  const measured = shallowRef<{ key: string; value: Measured } | null>(null)
  /** What was measured in these surroundings, here or on an earlier visit. */
  const known = computed<Measured | null>(() => {
    const last = measured.value
    return last && last.key === key.value ? last.value : (remembered.get(key.value) ?? null)
  })

  // Until a tile has been drawn in these surroundings, its height is estimated.
  const metrics = computed<GridMetrics>(() => {
    const columns = options.columns.value
    const sure = known.value
    if (sure) {
      return {
        heading: sure.heading,
        row: sure.row,
        gap: GAP,
        padTop: PAD_TOP,
        padBottom: PAD_BOTTOM,
      }
    }
    const width = view.value.width
      ? (view.value.width - 2 * SIDE - GAP * (columns - 1)) / columns
      : 120
    return {
      heading: measured.value?.value.heading ?? 52,
      row: width + TILE_TEXT,
      gap: GAP,
      padTop: PAD_TOP,
      padBottom: PAD_BOTTOM,
    }
  })
  const layout = computed(() =>
    gridLayout(
      options.groups.value.map((g) => g.files.length),
      options.columns.value,
      metrics.value,
    ),
  )
  const total = computed(() => gridHeight(layout.value))
  const height = computed(
    () => view.value.height || known.value?.height || options.fallbackHeight || 800,
  )

  const range = computed<GridWindow>((old) => {
    const top = Math.max(0, Math.min(scrollTop.value, total.value - height.value))
    const next = gridWindow(layout.value, top, height.value, overscan)
    return old && sameWindow(old, next) ? old : next
  })

  const drawn = computed<DrawnGroup[]>(() => {
    const columns = options.columns.value
    return range.value.sections.map((s) => {
      const group = options.groups.value[s.group]
      return {
        group,
        files: group.files.slice(s.firstRow * columns, (s.firstRow + s.rowCount) * columns),
        padBefore: s.padBefore,
        padAfter: s.padAfter,
      }
    })
  })

  // Where each clip is, for bringing one into view.
  const places = computed(() => {
    const map = new Map<string, [number, number]>()
    options.groups.value.forEach((group, g) =>
      group.files.forEach((file, i) => map.set(file.file_path, [g, i])),
    )
    return map
  })

  /** The top of a clip's tile from the top of the grid, or null when it is not listed. */
  function topOf(path: string): number | null {
    const place = places.value.get(path)
    return place ? tileTop(layout.value, place[0], place[1]) : null
  }

  // The layout of what is on screen now: the one being computed may already follow a
  // change (of the column count) that has not been drawn yet.
  let shown: GridLayout = layout.value

  /** Where a clip's tile is on screen now, from the top of the view; null when it is not listed. */
  function screenTopOf(path: string): number | null {
    const el = options.scroller.value
    if (!el) return null
    const tile = [...el.querySelectorAll<HTMLElement>('[data-testid=history-tile]')].find(
      (t) => t.dataset.path === path,
    )
    if (tile) return tile.getBoundingClientRect().top - el.getBoundingClientRect().top
    const place = places.value.get(path)
    return place ? tileTop(shown, place[0], place[1]) - el.scrollTop : null
  }

  /** Reads the scroller's size and a drawn tile's and heading's heights. */
  function measure(): void {
    const el = options.scroller.value
    if (!el) return
    const width = el.clientWidth
    const height = el.clientHeight
    if (width !== view.value.width || height !== view.value.height) view.value = { width, height }
    const tile = el.querySelector<HTMLElement>('[data-testid=history-tile]')
    const heading = el.querySelector<HTMLElement>('[data-day-line]')
    const row = tile?.getBoundingClientRect().height ?? 0
    if (!tile || !heading || row <= 0) return
    const next = { width, height, heading: heading.getBoundingClientRect().height, row }
    remember(key.value, next)
    if (!sameMeasure(known.value, next)) measured.value = { key: key.value, value: next }
  }

  function onScroll(): void {
    const el = options.scroller.value
    if (el) scrollTop.value = el.scrollTop
  }

  /** Scrolls to `top` once the grid has been drawn for it (the space below may not be there yet). */
  async function scrollTo(top: number): Promise<void> {
    scrollTop.value = top
    await nextTick()
    const el = options.scroller.value
    if (el) el.scrollTop = top
  }

  /**
   * Brings a clip's tile to `screenTop` pixels below the top of the view, or the
   * nearest place where all of it shows below the sticky heading. Called before a
   * change of the column count is drawn: in known surroundings the first drawing is
   * already scrolled there; otherwise, or when the drawing measures otherwise, the
   * tile is placed again once it has been drawn and measured.
   */
  function place(path: string, screenTop: number): void {
    const go = () => {
      const top = topOf(path)
      if (top === null) return
      void scrollTo(
        scrollToShow(top - screenTop, top, metrics.value.row, height.value, metrics.value.heading),
      )
    }
    const heights = () => [metrics.value.row, metrics.value.heading, height.value].join()
    const sure = known.value !== null
    const placedWith = heights()
    if (sure) go()
    void nextTick(() => {
      measure()
      if (!sure || heights() !== placedWith) go()
    })
  }

  watch(range, () => measure(), { flush: 'post' })
  watch(layout, (drawnLayout) => (shown = drawnLayout), { flush: 'post' })

  let resize: ResizeObserver | undefined
  onMounted(() => {
    const el = options.scroller.value
    if (!el) return
    el.addEventListener('scroll', onScroll, { passive: true })
    // The observer's first report comes after the first layout, before it is painted:
    // measuring then costs no layout of its own, and nothing more when it all was known.
    if (typeof ResizeObserver === 'function') {
      resize = new ResizeObserver(() => measure())
      resize.observe(el)
    } else measure()
  })
  onBeforeUnmount(() => {
    options.scroller.value?.removeEventListener('scroll', onScroll)
    resize?.disconnect()
  })

  return { drawn, range, total, topOf, screenTopOf, place, scrollTo }
}
