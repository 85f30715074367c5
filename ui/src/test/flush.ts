import { flushPromises } from '@vue/test-utils'
import { nextTick } from 'vue'

/** Lets pending command answers, watchers and renders settle. */
export async function settle(rounds = 3): Promise<void> {
  for (let i = 0; i < rounds; i++) {
    await flushPromises()
    await nextTick()
  }
}
