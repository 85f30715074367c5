import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { createMemoryHistory, createRouter } from 'vue-router'
import { defineComponent, h } from 'vue'
import { settle } from '@/test/flush'
import AppSidebar from './AppSidebar.vue'
import { isNavItemActive } from './navItems'
import {
  SIDEBAR_REMEMBER_MS,
  SIDEBAR_STATE_KEY,
  readSidebarOpen,
  useSidebar,
  writeSidebarOpen,
} from './sidebarState'

describe('active menu item', () => {
  it.each([
    ['/', '/', true],
    ['/', '/history', false],
    ['/history', '/history', true],
    ['/history', '/history/extra', true],
    ['/logs', '/', false],
    ['/settings', '/settingsx', true],
  ])('item %s on path %s: %s', (item, path, active) => {
    expect(isNavItemActive(item, path)).toBe(active)
  })
})

describe('remembered sidebar state', () => {
  beforeEach(() => localStorage.clear())

  it('is open by default and remembers a choice for 7 days', () => {
    const now = 1_700_000_000_000
    expect(readSidebarOpen(localStorage, now)).toBe(true)
    writeSidebarOpen(localStorage, false, now)
    expect(readSidebarOpen(localStorage, now + SIDEBAR_REMEMBER_MS - 1)).toBe(false)
    expect(readSidebarOpen(localStorage, now + SIDEBAR_REMEMBER_MS)).toBe(true)
  })

  it.each(['not json', '{"open":"no","expires":99999999999999}', '{}'])(
    'reads %j as open',
    (raw) => {
      localStorage.setItem(SIDEBAR_STATE_KEY, raw)
      expect(readSidebarOpen(localStorage)).toBe(true)
    },
  )
})

describe('sidebar', () => {
  let wrapper: VueWrapper | null = null
  afterEach(() => wrapper?.unmount())

  it('Ctrl+B and Cmd+B collapse and reopen it, and the choice is stored', async () => {
    const router = createRouter({
      history: createMemoryHistory(),
      routes: [{ path: '/:p(.*)*', component: { render: () => null } }],
    })
    await router.push('/logs')
    wrapper = mount(defineComponent({ render: () => h(AppSidebar) }), {
      global: { plugins: [router] },
    })
    const { setOpen } = useSidebar()
    setOpen(true)
    await settle()
    const state = () => wrapper!.get('[data-testid="sidebar"]').attributes('data-state')
    expect(state()).toBe('expanded')
    expect(wrapper.get('a[aria-current="page"]').text()).toBe('Logs')

    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'b', ctrlKey: true }))
    await settle()
    expect(state()).toBe('collapsed')
    expect(JSON.parse(localStorage.getItem(SIDEBAR_STATE_KEY)!).open).toBe(false)

    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'B', metaKey: true }))
    await settle()
    expect(state()).toBe('expanded')

    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'b' }))
    await settle()
    expect(state()).toBe('expanded')
  })
})
