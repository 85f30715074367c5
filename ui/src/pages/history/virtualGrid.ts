// History's grid drawn virtually: only the day groups and rows of tiles in and near
// the view of the scroller exist, the rest is space of the height it would take.
// Tiles are equally tall, so one drawn tile and one drawn heading give every height;
// they are measured again after each change of what is drawn and of the width.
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
  /** Extra pixels drawn above and below the view. */
  overscan?: number
  /** The view's size while the scroller has none yet (no layout). */
  fallbackHeight?: number
}

export function useVirtualGrid(options: VirtualGridOptions) {
  const overscan = options.overscan ?? 600
  const scrollTop = ref(0)
  const viewHeight = ref(0)
  const viewWidth = ref(0)
  const measured = shallowRef<{
    heading: number
    row: number
    columns: number
    width: number
  } | null>(null)

  // Until a tile has been drawn at this width and column count, its height is estimated.
  const metrics = computed<GridMetrics>(() => {
    const columns = options.columns.value
    const known = measured.value
    if (known && known.columns === columns && known.width === viewWidth.value) {
      return {
        heading: known.heading,
        row: known.row,
        gap: GAP,
        padTop: PAD_TOP,
        padBottom: PAD_BOTTOM,
      }
    }
    const width = viewWidth.value
      ? (viewWidth.value - 2 * SIDE - GAP * (columns - 1)) / columns
      : 120
    return {
      heading: known?.heading ?? 52,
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
  const height = computed(() => viewHeight.value || options.fallbackHeight || 800)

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

  function measure(): void {
    const el = options.scroller.value
    if (!el) return
    viewWidth.value = el.clientWidth
    viewHeight.value = el.clientHeight
    const tile = el.querySelector<HTMLElement>('[data-testid=history-tile]')
    const heading = el.querySelector<HTMLElement>('[data-day-line]')
    const row = tile?.getBoundingClientRect().height ?? 0
    if (!tile || !heading || row <= 0) return
    const next = {
      heading: heading.getBoundingClientRect().height,
      row,
      columns: options.columns.value,
      width: el.clientWidth,
    }
    const known = measured.value
    if (
      !known ||
      known.heading !== next.heading ||
      known.row !== next.row ||
      known.columns !== next.columns ||
      known.width !== next.width
    ) {
      measured.value = next
    }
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
   * nearest place where all of it shows below the sticky heading.
   */
  function place(path: string, screenTop: number): void {
    measure()
    const top = topOf(path)
    if (top === null) return
    void scrollTo(
      scrollToShow(top - screenTop, top, metrics.value.row, height.value, metrics.value.heading),
    )
  }

  watch(range, measure, { flush: 'post' })
  watch(layout, (drawnLayout) => (shown = drawnLayout), { flush: 'post' })

  let resize: ResizeObserver | undefined
  onMounted(() => {
    const el = options.scroller.value
    if (!el) return
    el.addEventListener('scroll', onScroll, { passive: true })
    if (typeof ResizeObserver === 'function') {
      resize = new ResizeObserver(measure)
      resize.observe(el)
    }
    measure()
  })
  onBeforeUnmount(() => {
    options.scroller.value?.removeEventListener('scroll', onScroll)
    resize?.disconnect()
  })

  return { drawn, range, total, topOf, screenTopOf, place, scrollTo }
}
