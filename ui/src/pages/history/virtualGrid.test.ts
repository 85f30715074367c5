import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { defineComponent, h, onUpdated, ref } from 'vue'
import type { DayGroup } from './historyFormat'
import { gridLayout, gridWindow, scrollToShow, tileTop } from './tileGrid'
import { GAP, useVirtualGrid } from './virtualGrid'

// jsdom lays nothing out: the scroller is 1000 x 600, a tile `tileHeight` and a heading 40 pixels tall.
const SIZES: Record<string, number> = { clientWidth: 1000, clientHeight: 600 }
let tileHeight = 300
const saved = new Map<string, PropertyDescriptor | undefined>()
let reports: (() => void)[] = []

beforeAll(() => {
  for (const name of [...Object.keys(SIZES), 'getBoundingClientRect']) {
    saved.set(name, Object.getOwnPropertyDescriptor(HTMLElement.prototype, name))
  }
  for (const [name, value] of Object.entries(SIZES)) {
    Object.defineProperty(HTMLElement.prototype, name, { configurable: true, get: () => value })
  }
  HTMLElement.prototype.getBoundingClientRect = function (this: HTMLElement) {
    const height = this.dataset.testid === 'history-tile' ? tileHeight : 40
    return { top: 0, left: 0, width: 100, height, bottom: height, right: 100 } as DOMRect
  }
  // Reports come when the test says the layout is done.
  globalThis.ResizeObserver = class {
    constructor(private readonly report: () => void) {}
    observe(): void {
      reports.push(() => this.report())
    }
    disconnect(): void {}
  } as unknown as typeof ResizeObserver
})
afterAll(() => {
  for (const [name, descriptor] of saved) {
    if (descriptor) Object.defineProperty(HTMLElement.prototype, name, descriptor)
  }
})

const day: DayGroup = {
  key: 'd',
  label: 'Today',
  date: '',
  files: Array.from({ length: 200 }, (_, i) => ({
    file_path: `/c/${i}.wav`,
    file_name: `${i}.wav`,
    created_at: 0,
    file_size: 0,
    metadata: null,
  })),
}

// A grid of plain tiles; `renders` counts the renders after the first.
function drawGrid(surroundings: string) {
  const state = { renders: 0, total: 0 }
  const columns = ref(5)
  const around = ref(surroundings)
  let grid!: ReturnType<typeof useVirtualGrid>
  const Grid = defineComponent({
    setup() {
      const scroller = ref<HTMLElement>()
      grid = useVirtualGrid({ groups: ref([day]), columns, scroller, surroundings: around })
      onUpdated(() => state.renders++)
      return () => {
        state.total = grid.total.value
        return h('div', { ref: scroller }, [
          h('div', { 'data-day-line': '' }),
          ...grid.drawn.value.flatMap((g) =>
            g.files.map((f) => h('button', { key: f.file_path, 'data-testid': 'history-tile' })),
          ),
        ])
      }
    },
  })
  reports = []
  const wrapper = mount(Grid)
  const layoutDone = async () => {
    reports.forEach((report) => report())
    await wrapper.vm.$nextTick()
  }
  return { state, layoutDone, wrapper, grid, columns, around }
}

describe('the virtual grid', () => {
  it('draws a grid again in surroundings it was measured in right the first time', async () => {
    // 40 rows of 300 pixels, 12 apart, under a 40 + 4 pixel heading, with 24 below.
    const measuredTotal = 40 + 4 + 40 * 300 + 39 * 12 + 24

    const first = drawGrid('1000x600 panel closed')
    expect(first.state.total).not.toBe(measuredTotal)
    await first.layoutDone()
    expect(first.state.total).toBe(measuredTotal)
    expect(first.state.renders).toBeGreaterThan(0)
    first.wrapper.unmount()

    const again = drawGrid('1000x600 panel closed')
    expect(again.state.total).toBe(measuredTotal)
    await again.layoutDone()
    expect(again.state.renders).toBe(0)
    again.wrapper.unmount()

    const elsewhere = drawGrid('1400x600 panel closed')
    expect(elsewhere.state.total).not.toBe(measuredTotal)
    elsewhere.wrapper.unmount()
  })

  it('keeps a chosen tile in place across a column change, also when what it remembered is stale', async () => {
    tileHeight = 300
    const { grid, columns, around, layoutDone, wrapper } = drawGrid('1000x600 closed')
    await layoutDone()
    const chosen = day.files[90].file_path
    // Where the range starts when the tile's row is scrolled to the top, below the heading.
    const expectedStart = (row: number) => {
      const layout = gridLayout([day.files.length], 3, {
        heading: 40,
        row,
        gap: GAP,
        padTop: 4,
        padBottom: 24,
      })
      const top = tileTop(layout, 0, 90)
      return gridWindow(layout, scrollToShow(top, top, row, 600, 40), 600, 600).sections[0].firstRow
    }
    const openPanel = async () => {
      columns.value = 3
      around.value = '1000x600 open'
      grid.place(chosen, 0)
      await flushPromises()
    }
    const closePanel = async () => {
      columns.value = 5
      around.value = '1000x600 closed'
      await flushPromises()
    }

    await openPanel()
    expect(grid.range.value.sections[0].firstRow).toBe(expectedStart(300))
    await closePanel()

    tileHeight = 400
    await openPanel()
    expect(grid.range.value.sections[0].firstRow).toBe(expectedStart(400))
    wrapper.unmount()
  })
})
