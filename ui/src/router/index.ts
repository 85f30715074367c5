// The pages, by history-style path. Each page's code is loaded on its first visit.
import { createRouter, createWebHistory, type RouteRecordRaw } from 'vue-router'
import { prefetchListing } from '@/pages/history/listingPrefetch'

const historyPage = () => import('@/pages/history/HistoryPage.vue')

export const routes: RouteRecordRaw[] = [
  {
    path: '/',
    name: 'generate',
    component: () => import('@/pages/generate/GeneratePage.vue'),
    meta: { title: 'Generate' },
  },
  {
    path: '/history',
    name: 'history',
    component: historyPage,
    meta: { title: 'History' },
    // The listing and the page's code are fetched side by side before the page shows.
    beforeEnter: async () => {
      await Promise.all([prefetchListing(), historyPage().catch(() => {})])
    },
  },
  {
    path: '/logs',
    name: 'logs',
    component: () => import('@/pages/logs/LogsPage.vue'),
    meta: { title: 'Logs' },
  },
  {
    path: '/about',
    name: 'about',
    component: () => import('@/pages/about/AboutPage.vue'),
    meta: { title: 'About' },
  },
  {
    path: '/settings',
    name: 'settings',
    component: () => import('@/pages/settings/SettingsPage.vue'),
    meta: { title: 'Settings' },
  },
  {
    path: '/settings/pronunciation',
    name: 'pronunciation',
    component: () => import('@/pages/pronunciation/PronunciationPage.vue'),
    meta: { title: 'Pronunciation' },
  },
  {
    path: '/:pathMatch(.*)*',
    name: 'not-found',
    component: () => import('@/pages/not-found/NotFoundPage.vue'),
    meta: { title: 'Not found' },
  },
]

export function createAppRouter(history = createWebHistory()) {
  return createRouter({ history, routes })
}

/** The pages the tray menu may ask for through the "navigate" event. */
export const NAVIGABLE_PAGES: Readonly<Record<string, string>> = {
  settings: '/settings',
  about: '/about',
  logs: '/logs',
}
