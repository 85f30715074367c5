// A list that draws only the rows in and near the view of its scroll container.
// Rows may differ in height: each drawn row is measured once and remembered by its
// id, rows never drawn count with an estimate. Rows inserted above the view do not
// move what the reader is looking at (the first row in view stays where it was),
// unless the view is at the very top, where the newest rows are meant to appear.
import { computed, onBeforeUnmount, onMounted, ref, shallowRef, watch, type Ref } from 'vue'

export interface RowWindow {
  /** Index of the first drawn row. */
  start: number
  /** One past the last drawn row. */
  end: number
  /** Heights of the rows left out above and below. */
  before: number
  after: number
}

/** offsets[i] is the top of row i; offsets[n] the height of all rows. */
export function rowOffsets(count: number, height: (index: number) => number): Float64Array {
  const offsets = new Float64Array(count + 1)
  for (let i = 0; i < count; i++) offsets[i + 1] = offsets[i] + height(i)
  return offsets
}

/** The index of the row that covers position `y` (the last row past the end). */
export function rowAt(offsets: Float64Array, y: number): number {
  const count = offsets.length - 1
  let lo = 0
  let hi = count
  while (lo < hi) {
    const mid = (lo + hi) >> 1
    if (offsets[mid + 1] <= y) lo = mid + 1
    else hi = mid
  }
  return Math.min(lo, Math.max(count - 1, 0))
}

/** The rows to draw for a view from `top` of `height` pixels, with `overscan` pixels above and below. */
export function rowWindow(
  offsets: Float64Array,
  top: number,
  height: number,
  overscan: number,
): RowWindow {
  const count = offsets.length - 1
  if (count === 0) return { start: 0, end: 0, before: 0, after: 0 }
  const start = rowAt(offsets, Math.max(0, top - overscan))
  const end = Math.min(count, rowAt(offsets, top + height + overscan) + 1)
  return { start, end, before: offsets[start], after: offsets[count] - offsets[end] }
}

const sameWindow = (a: RowWindow, b: RowWindow) =>
  a.start === b.start && a.end === b.end && a.before === b.before && a.after === b.after

export interface VirtualRowsOptions<T> {
  rows: Ref<readonly T[]>
  id: (row: T) => number | string
  estimate: (row: T) => number
  scroller: Ref<HTMLElement | null>
  /** Extra pixels drawn above and below the view. */
  overscan?: number
  /** The view's height while the container has none yet (no layout). */
  fallbackHeight?: number
}

export function useVirtualRows<T>(options: VirtualRowsOptions<T>) {
  const overscan = options.overscan ?? 400
  const heights = new Map<string, number>()
  const key = (row: T) => String(options.id(row))
  const measured = ref(0)
  const scrollTop = ref(0)
  const viewHeight = ref(0)
  const rendered = shallowRef<readonly T[]>(options.rows.value)
  // What the reader looks at: the first row in view and how far the view starts below its top.
  let anchor: { id: string; delta: number } | null = null

  const heightOf = (row: T) => heights.get(key(row)) ?? options.estimate(row)
  const offsets = computed(() => {
    void measured.value
    const rows = rendered.value
    return rowOffsets(rows.length, (i) => heightOf(rows[i]))
  })
  // The same window keeps its object, so that measuring rows that turn out as estimated
  // draws nothing again.
  const range = computed<RowWindow>((previous) => {
    const next = rowWindow(
      offsets.value,
      scrollTop.value,
      viewHeight.value || options.fallbackHeight || 800,
      overscan,
    )
    return previous && sameWindow(previous, next) ? previous : next
  })
  const visible = computed(() => {
    const { start, end } = range.value
    return rendered.value.slice(start, end).map((row, i) => ({ row, index: start + i }))
  })

  function noteAnchor(): void {
    const rows = rendered.value
    if (!rows.length || scrollTop.value <= 0) {
      anchor = null
      return
    }
    const index = rowAt(offsets.value, scrollTop.value)
    anchor = { id: key(rows[index]), delta: scrollTop.value - offsets.value[index] }
  }

  function onScroll(): void {
    const el = options.scroller.value
    if (!el) return
    scrollTop.value = el.scrollTop
    noteAnchor()
  }

  /** Measures the drawn rows (elements carrying `data-row-key`). */
  function measure(): void {
    const el = options.scroller.value
    if (!el) return
    let changed = false
    for (const node of el.querySelectorAll<HTMLElement>('[data-row-key]')) {
      const height = node.getBoundingClientRect().height
      if (height <= 0) continue // no layout (hidden, or not drawn)
      const id = node.dataset.rowKey!
      if (Math.abs((heights.get(id) ?? -1) - height) >= 0.5) {
        heights.set(id, height)
        changed = true
      }
    }
    if (changed) measured.value++
  }

  // The anchored row stays where it was when rows come or go above it, or when
  // measuring moved it. The view's position is moved before the rows are drawn
  // (so the row being read is never dropped and drawn anew), the container
  // follows after the render, once it can scroll that far.
  function keepAnchor(): void {
    if (!anchor) return
    const kept = anchor
    const index = rendered.value.findIndex((row) => key(row) === kept.id)
    if (index >= 0) scrollTop.value = Math.max(0, offsets.value[index] + kept.delta)
  }

  function applyScroll(): void {
    const el = options.scroller.value
    if (el && anchor && Math.abs(el.scrollTop - scrollTop.value) >= 1)
      el.scrollTop = scrollTop.value
  }

  watch(options.rows, (rows) => {
    rendered.value = rows
    keepAnchor()
    // Forget the heights of rows that are gone, now and then.
    if (heights.size > 2 * rows.length + 100) {
      const present = new Set(rows.map(key))
      for (const id of heights.keys()) if (!present.has(id)) heights.delete(id)
    }
  })
  watch(visible, measure, { flush: 'post' })
  watch(measured, keepAnchor, { flush: 'sync' })
  watch(scrollTop, applyScroll, { flush: 'post' })

  let resize: ResizeObserver | undefined
  onMounted(() => {
    const el = options.scroller.value
    if (!el) return
    el.addEventListener('scroll', onScroll, { passive: true })
    viewHeight.value = el.clientHeight
    if (typeof ResizeObserver === 'function') {
      resize = new ResizeObserver(() => {
        viewHeight.value = el.clientHeight
      })
      resize.observe(el)
    }
    measure()
  })
  onBeforeUnmount(() => {
    options.scroller.value?.removeEventListener('scroll', onScroll)
    resize?.disconnect()
  })

  return { visible, range, total: computed(() => offsets.value[offsets.value.length - 1]) }
}
