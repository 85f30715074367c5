// Blocks of tiles far from the visible part of their scroller leave the layout: the
// block's grid is not displayed while the block keeps its last height, so opening the
// details panel (new column count, narrower grid) lays out the tiles in view only.
// content-visibility skips their layout as well, but the web view still spends about
// as much on a thousand tiles' boxes in every frame that changes the width.
//
//   <div v-offscreen-block="startHidden"><div class="grid">tiles</div></div>
//
// The scroller is the nearest ancestor marked data-tile-scroller. A block that starts
// hidden (not part of the first screenful) gets an estimated height until it is seen.
import type { Directive } from 'vue'

/** A screen above and below the visible part stays drawn, for scrolling. */
const MARGIN = '100% 0px'
/** Height of a block that was never drawn: about ten rows of tiles. */
export const ESTIMATED_BLOCK_HEIGHT = 1800

const observers = new WeakMap<Element, IntersectionObserver>()

function grid(block: HTMLElement): HTMLElement | null {
  return block.firstElementChild as HTMLElement | null
}

function show(block: HTMLElement): void {
  const inner = grid(block)
  if (inner) inner.style.display = ''
  block.style.height = ''
}

function hide(block: HTMLElement, height: number): void {
  const inner = grid(block)
  if (!inner || inner.style.display === 'none') return
  block.style.height = `${height}px`
  inner.style.display = 'none'
}

function observerFor(root: Element): IntersectionObserver {
  let observer = observers.get(root)
  if (!observer) {
    observer = new IntersectionObserver(
      (entries) => {
        for (const entry of entries) {
          const block = entry.target as HTMLElement
          if (entry.isIntersecting) show(block)
          else hide(block, entry.boundingClientRect.height)
        }
      },
      { root, rootMargin: MARGIN },
    )
    observers.set(root, observer)
  }
  return observer
}

export const vOffscreenBlock: Directive<HTMLElement, boolean> = {
  mounted(block, binding) {
    const root = block.closest('[data-tile-scroller]')
    // Without an observer (or outside a scroller) every block stays drawn.
    if (!root || typeof IntersectionObserver === 'undefined') return
    if (binding.value) hide(block, ESTIMATED_BLOCK_HEIGHT)
    observerFor(root).observe(block)
  },
  beforeUnmount(block) {
    const root = block.closest('[data-tile-scroller]')
    if (root) observers.get(root)?.unobserve(block)
  },
}
