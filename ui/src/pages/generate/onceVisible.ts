// v-once-visible="callback": calls back once, when the element first comes within a
// screen of the visible part of the page. Without IntersectionObserver it calls at once.
import type { Directive } from 'vue'

const observed = new WeakMap<Element, IntersectionObserver>()

export const vOnceVisible: Directive<HTMLElement, () => void> = {
  mounted(el, binding) {
    if (typeof IntersectionObserver === 'undefined') {
      binding.value()
      return
    }
    const observer = new IntersectionObserver(
      (entries) => {
        if (!entries.some((entry) => entry.isIntersecting)) return
        observer.disconnect()
        observed.delete(el)
        binding.value()
      },
      { rootMargin: '100% 0px' },
    )
    observed.set(el, observer)
    observer.observe(el)
  },
  beforeUnmount(el) {
    observed.get(el)?.disconnect()
    observed.delete(el)
  },
}
