// Draws a long library a screenful first: the first tiles at once, the rest a
// batch per frame, so the grid appears about as soon as the listing
// arrives instead of after a thousand tiles have been laid out.
import { computed, onBeforeUnmount, ref, watch, type Ref } from 'vue'
import type { DayGroup } from './historyFormat'

/** More than one screenful at the widest grid (6 columns); blocks past it start hidden. */
export const FIRST_TILES = 60
export const TILES_PER_FRAME = 60

export interface ShownGroup {
  group: DayGroup
  /** The group's first tiles that are drawn so far. */
  files: DayGroup['files']
  /** How many tiles the groups above hold. */
  offset: number
}

/** Cuts the groups down to the first `limit` tiles, in order, leaving out groups with none. */
export function firstTiles(groups: readonly DayGroup[], limit: number): ShownGroup[] {
  const shown: ShownGroup[] = []
  let left = limit
  for (const group of groups) {
    if (left <= 0) break
    shown.push({
      group,
      files: left >= group.files.length ? group.files : group.files.slice(0, left),
      offset: limit - left,
    })
    left -= group.files.length
  }
  return shown
}

/**
 * About as many tiles as a window of this size shows, rounded up: the tile count of
 * the first frame is what its layout costs. Tiles are taken at their smallest (the
 * sidebar open, no room lost to headings) and a row is added for one cut off.
 */
export function firstScreenful(width: number, height: number): number {
  const columns = width >= 1280 ? 6 : width >= 1024 ? 5 : 4
  const tile = Math.max(0, (width - 256 - 48 - 12 * (columns - 1)) / columns)
  // The square, the name, the time and the padding; the row gap.
  const row = tile + 60 + 12
  return columns * (Math.ceil(height / row) + 1)
}

export function useProgressiveGroups(groups: Ref<DayGroup[]>) {
  const limit = ref(firstScreenful(window.innerWidth, window.innerHeight))
  let frame = 0
  let timer: ReturnType<typeof setTimeout> | undefined
  const total = computed(() => groups.value.reduce((n, g) => n + g.files.length, 0))

  // The next batch goes in after the coming frame has been painted (a timeout queued
  // from an animation frame runs after that frame's paint), so the frame that shows
  // the current tiles never waits for the next batch to be rendered.
  function afterNextPaint(): void {
    frame = requestAnimationFrame(() => {
      frame = 0
      timer = setTimeout(step, 0)
    })
  }

  function cancel(): void {
    cancelAnimationFrame(frame)
    clearTimeout(timer)
    frame = 0
    timer = undefined
  }

  function step(): void {
    timer = undefined
    if (limit.value >= total.value) return
    limit.value += TILES_PER_FRAME
    afterNextPaint()
  }

  // A new listing keeps what is drawn and goes on drawing the rest.
  watch(
    groups,
    () => {
      cancel()
      afterNextPaint()
    },
    { immediate: true },
  )
  onBeforeUnmount(cancel)

  return computed(() => firstTiles(groups.value, limit.value))
}
