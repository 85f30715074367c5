import { afterEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, withDirectives } from 'vue'
import { mount } from '@vue/test-utils'
import { ESTIMATED_BLOCK_HEIGHT, vOffscreenBlock } from './offscreenBlocks'

// jsdom has no IntersectionObserver: this one reports what the test says.
class FakeObserver {
  static last: FakeObserver | null = null
  readonly targets = new Set<Element>()
  constructor(
    readonly callback: IntersectionObserverCallback,
    readonly options: IntersectionObserverInit,
  ) {
    FakeObserver.last = this
  }
  observe(target: Element) {
    this.targets.add(target)
  }
  unobserve(target: Element) {
    this.targets.delete(target)
  }
  report(target: Element, isIntersecting: boolean, height: number) {
    const entry = {
      target,
      isIntersecting,
      boundingClientRect: { height },
    } as unknown as IntersectionObserverEntry
    this.callback([entry], this as unknown as IntersectionObserver)
  }
}

const Blocks = defineComponent({
  props: { startHidden: { type: Array<boolean>, required: true } },
  setup: (props) => () =>
    h(
      'div',
      { 'data-tile-scroller': '' },
      props.startHidden.map((hidden, i) =>
        withDirectives(
          h('div', { 'data-block': i }, [h('div', { class: 'grid' }, [h('button', 'tile')])]),
          [[vOffscreenBlock, hidden]],
        ),
      ),
    ),
})

afterEach(() => vi.unstubAllGlobals())

describe('blocks of tiles off screen', () => {
  it('leave the layout keeping their height, and come back when near the visible part', () => {
    vi.stubGlobal('IntersectionObserver', FakeObserver)
    const w = mount(Blocks, { props: { startHidden: [false, true] }, attachTo: document.body })
    const [first, second] = w.findAll('[data-block]').map((b) => b.element as HTMLElement)
    const grid = (block: HTMLElement) => block.firstElementChild as HTMLElement
    const observer = FakeObserver.last!
    expect(observer.options.root).toBe(w.element)
    expect([...observer.targets]).toEqual([first, second])

    // The first screenful is drawn; a later block waits with an estimated height.
    expect(grid(first).style.display).toBe('')
    expect(grid(second).style.display).toBe('none')
    expect(second.style.height).toBe(`${ESTIMATED_BLOCK_HEIGHT}px`)

    observer.report(first, false, 2400)
    expect(grid(first).style.display).toBe('none')
    expect(first.style.height).toBe('2400px')
    // Still counted: the tiles stay in the document.
    expect(first.querySelectorAll('button')).toHaveLength(1)

    observer.report(second, true, ESTIMATED_BLOCK_HEIGHT)
    expect(grid(second).style.display).toBe('')
    expect(second.style.height).toBe('')

    w.unmount()
    expect(observer.targets.size).toBe(0)
  })

  it('are all drawn where there is no IntersectionObserver', () => {
    vi.stubGlobal('IntersectionObserver', undefined)
    const w = mount(Blocks, { props: { startHidden: [false, true] } })
    for (const block of w.findAll('[data-block]')) {
      expect((block.element.firstElementChild as HTMLElement).style.display).toBe('')
    }
  })
})
