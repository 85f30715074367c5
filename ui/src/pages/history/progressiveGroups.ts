// Draws a long library a screenful first: the first tiles at once, the rest a
// batch per animation frame, so the grid appears about as soon as the listing
// arrives instead of after a thousand tiles have been laid out.
import { computed, onBeforeUnmount, ref, watch, type Ref } from 'vue'
import type { DayGroup } from './historyFormat'

/** More than one screenful at the widest grid (6 columns). */
export const FIRST_TILES = 60
export const TILES_PER_FRAME = 150

export interface ShownGroup {
  group: DayGroup
  /** The group's first tiles that are drawn so far. */
  files: DayGroup['files']
}

/** Cuts the groups down to the first `limit` tiles, in order, leaving out groups with none. */
export function firstTiles(groups: readonly DayGroup[], limit: number): ShownGroup[] {
  const shown: ShownGroup[] = []
  let left = limit
  for (const group of groups) {
    if (left <= 0) break
    shown.push({ group, files: left >= group.files.length ? group.files : group.files.slice(0, left) })
    left -= group.files.length
  }
  return shown
}

export function useProgressiveGroups(groups: Ref<DayGroup[]>) {
  const limit = ref(FIRST_TILES)
  let frame = 0
  const total = computed(() => groups.value.reduce((n, g) => n + g.files.length, 0))

  function step(): void {
    frame = 0
    if (limit.value >= total.value) return
    limit.value += TILES_PER_FRAME
    frame = requestAnimationFrame(step)
  }

  // A new listing keeps what is drawn and goes on drawing the rest.
  watch(
    groups,
    () => {
      cancelAnimationFrame(frame)
      frame = requestAnimationFrame(step)
    },
    { immediate: true },
  )
  onBeforeUnmount(() => cancelAnimationFrame(frame))

  return computed(() => firstTiles(groups.value, limit.value))
}
